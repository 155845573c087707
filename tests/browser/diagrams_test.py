"""Mermaid diagrams in a real browser, in both dialects and in the light, dark and print schemes:
every label set in the page's own font fits inside its shape, reads against what is behind it, and
the page asks for nothing outside itself and runs nothing."""
import os
import subprocess
import unittest

from browser import Browser, contrast, output_folder, rgb

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOLVU = os.environ.get("TOLVU_BINARY", os.path.join(ROOT, "build", "test", "tolvu"))

DOCUMENT = """# Diagrams

```mermaid
graph TD
  A[Christmas] -->|Get money| B(Go shopping)
  B --> C{Let me think about it}
  C -->|One| D[Laptop with a wide screen]
  C -->|Two| E[iPhone]
  C -->|Three| F[fa:fa-car Car WWWWWWWW MMMMMM]
  F --> G([Stadium of quite some length])
  G --> H[(Database)] & I((Circle)) & J{{Hexagon shape}}
  classDef hot fill:#ffcc99,stroke:#333,color:#111
  class D hot
```

```mermaid
flowchart LR
  subgraph one [First part]
    a1[Alpha] --> a2[Beta]
  end
  subgraph two [Second part]
    b1[Gamma] --> b2[Delta]
  end
  a2 -- carries on --> b1
```

```mermaid
sequenceDiagram
  autonumber
  participant A as Alice
  actor B as Bob
  A->>+B: Hello Bob, how are you?
  B-->>-A: Great!
  loop Every minute
    A-)B: ping
  end
  Note over A,B: A typical interaction
```

```mermaid
stateDiagram-v2
  [*] --> Still
  Still --> Moving : push
  Moving --> Still : stop
  Moving --> Crash
  Crash --> [*]
```

```mermaid
classDiagram
  class Animal {
    <<abstract>>
    +String name
    +makeSound() void
  }
  Animal <|-- Duck : is a
  Animal "1" *-- "4" Leg
  Zoo o-- "many" Animal
```

```mermaid
pie title Pets adopted by volunteers
  "Dogs" : 386
  "Cats" : 85
  "Rats" : 15
```
"""

SCHEMES = [("", "light"), ("", "dark"), ("print", "dark")]


class Diagrams(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = output_folder()
        source = os.path.join(out, "diagrams.md")
        with open(source, "w", encoding="utf-8") as file:
            file.write(DOCUMENT)
        cls.pages = {}
        for dialect, extra in (("github", []), ("tolvu", ["--diagrams", "svg"])):
            page = os.path.join(out, f"diagrams-{dialect}.html")
            run = subprocess.run([TOLVU, "--dialect", dialect, *extra, source, "-o", page], capture_output=True,
                                 text=True, timeout=60)
            assert run.returncode == 0 and run.stderr == "", run.stderr
            cls.pages[dialect] = page
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def labels(self):
        """Per label inside a shape: its text, its box, its shape's box, its colour and the shape's fill."""
        return self.browser.script("""
            const box = e => { const r = e.getBoundingClientRect();
                               return [r.left, r.top, r.right, r.bottom]; };
            const found = [];
            for (const g of document.querySelectorAll('svg.diagram g.node')) {
              const shape = g.firstElementChild, text = g.querySelector('text');
              if (!text) continue;
              found.push({text: text.textContent, box: box(text), shape: box(shape), kind: shape.tagName,
                          colour: getComputedStyle(text).fill, fill: getComputedStyle(shape).fill});
            }
            for (const rect of document.querySelectorAll('svg.diagram rect.actor')) {
              const text = rect.nextElementSibling;
              found.push({text: text.textContent, box: box(text), shape: box(rect), kind: 'rect',
                          colour: getComputedStyle(text).fill, fill: getComputedStyle(rect).fill});
            }
            return found;""")

    def test_labels_fit_their_shapes_and_read_in_every_scheme(self):
        for dialect, page in self.pages.items():
            self.browser.open(page)
            self.assertEqual(self.browser.script("return document.querySelectorAll('svg.diagram').length"), 6)
            for media, scheme in SCHEMES:
                self.browser.emulate(media, scheme)
                labels = self.labels()
                self.assertGreaterEqual(len(labels), 19)
                for label in labels:
                    where = f"{dialect} {media or 'screen'} {scheme}: {label['text']!r}"
                    left, top, right, bottom = label["box"]
                    sl, st, sr, sb = label["shape"]
                    self.assertGreater(right - left, 0, where)
                    # Inside the shape's box, horizontally with room to spare for the real font.
                    self.assertGreaterEqual(left, sl - 0.5, where)
                    self.assertLessEqual(right, sr + 0.5, where)
                    self.assertGreaterEqual(top, st - 2, where)
                    self.assertLessEqual(bottom, sb + 2, where)
                    self.assertGreaterEqual(
                        contrast(rgb(label["colour"], opaque=False), rgb(label["fill"], opaque=False)), 4.5, where)
                self.browser.screenshot(os.path.join(output_folder(), f"diagrams-{dialect}-{media or 'screen'}-{scheme}.png"))

    def test_edge_and_message_labels_read_against_the_page(self):
        for dialect, page in self.pages.items():
            self.browser.open(page)
            for media, scheme in SCHEMES:
                self.browser.emulate(media, scheme)
                found = self.browser.script("""
                    const bg = getComputedStyle(document.body).backgroundColor;
                    return [...document.querySelectorAll('svg.diagram text.edge-label, svg.diagram text.message-label,'
                                                         + ' svg.diagram text.legend')]
                      .map(t => [t.textContent, getComputedStyle(t).fill, bg]);""")
                self.assertGreater(len(found), 8)
                for text, colour, background in found:
                    self.assertGreaterEqual(contrast(rgb(colour, opaque=False), rgb(background, opaque=False)), 4.5,
                                            f"{dialect} {scheme} {text}")

    def test_nothing_outside_the_page_and_no_script(self):
        for page in self.pages.values():
            self.browser.open(page)
            self.assertEqual([url for url in self.browser.requested_urls() if not url.startswith(("file://", "data:"))], [])
            self.assertEqual(self.browser.console_errors(), [])
            self.assertEqual(self.browser.script("return document.scripts.length"), 0)
            titles = self.browser.script(
                "return [...document.querySelectorAll('svg.diagram > title')].map(t => t.textContent)")
            self.assertEqual(len(titles), 6)
            self.assertIn("Pets adopted by volunteers", titles)


if __name__ == "__main__":
    unittest.main()
