"""Typeset maths in a real browser, with no script: every formula has a box, fractions, matrices
and big operators stand taller than a line of text, scripts sit above and below their base, no TeX
command shows as text, and formulas are readable in light, dark and print, in both dialects."""
import os
import re
import subprocess
import unittest

from browser import Browser, contrast, luminance, output_folder, rgb

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOLVU = os.environ.get("TOLVU_BINARY", os.path.join(ROOT, "build", "test", "tolvu"))
EXPRESSIONS = os.path.join(ROOT, "tests", "maths", "reference", "expressions.txt")

SCHEMES = [("", "light"), ("", "dark"), ("print", "light")]
# Formulas that stand taller than a line of the page's text.
TALL = [r"\frac{a}{b}", r"\begin{pmatrix} 1 & 0 \\ 0 & 1 \end{pmatrix}", r"\sum_{i=1}^{n} i",
        r"\binom{n}{k}", r"\sqrt{\frac{x}{y}}"]


def expressions():
    with open(EXPRESSIONS, encoding="utf-8") as file:
        return [line.rstrip("\n") for line in file if line.strip() and not line.startswith("#")]


class TypesetMaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = output_folder()
        source = os.path.join(out, "maths.md")
        # Every reference expression as display maths, a few inline in prose, and one unknown command.
        body = "# Maths\n\nA line of text with $x^2 + y_i$ and $\\frac{1}{2}$ inline, and $\\nosuch{x} + 1$.\n\n"
        body += "".join(f"$$\n{tex}\n$$\n\n" for tex in TALL + expressions())
        with open(source, "w", encoding="utf-8") as file:
            file.write(body)
        cls.pages = {}
        for dialect, options in (("tolvu", ["--maths", "mathml"]), ("github", ["--dialect", "github"])):
            page = os.path.join(out, f"maths-{dialect}.html")
            run = subprocess.run([TOLVU, *options, source, "-o", page], capture_output=True, text=True, timeout=60)
            assert run.returncode == 0 and run.stderr == "", run.stderr
            cls.pages[dialect] = page
        cls.count = len(TALL) + len(expressions())
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def formulas(self):
        """Per <math>: its box, its text as shown (annotations left out), and its colours."""
        return self.browser.script("""
            const shown = node => node.nodeType === Node.TEXT_NODE ? node.data
                : node.localName === 'annotation' ? '' : [...node.childNodes].map(shown).join(' ');
            return [...document.querySelectorAll('math')].map(m => {
              const r = m.getBoundingClientRect();
              return {display: m.getAttribute('display') === 'block', width: r.width, height: r.height,
                      text: shown(m), tex: m.querySelector('annotation').textContent,
                      namespace: m.namespaceURI, layout: getComputedStyle(m).display,
                      colour: getComputedStyle(m).color,
                      unknown: [...m.querySelectorAll('merror')].map(e => getComputedStyle(e).color)};
            });""")

    def line_height(self):
        return self.browser.script("""
            const p = document.querySelector('article p');
            return parseFloat(getComputedStyle(p).lineHeight);""")

    def background(self):
        return self.browser.script("return getComputedStyle(document.body).backgroundColor")

    def test_every_formula_has_a_box_and_no_command_shows(self):
        for dialect, page in self.pages.items():
            self.browser.open(page)
            formulas = self.formulas()
            self.assertEqual(len(formulas), self.count + 3, dialect)
            for f in formulas:
                with self.subTest(dialect=dialect, tex=f["tex"]):
                    self.assertEqual(f["namespace"], "http://www.w3.org/1998/Math/MathML")
                    self.assertGreater(f["width"], 0)
                    self.assertGreater(f["height"], 0)
                    self.assertIn(f["layout"], ["block math"] if f["display"] else ["math", "inline math"])
                    commands = re.findall(r"\\[A-Za-z]+", f["text"])
                    self.assertEqual(commands, [r"\nosuch"] if "nosuch" in f["tex"] else [], f["text"])

    def test_tall_constructs_stand_taller_than_a_line(self):
        for dialect, page in self.pages.items():
            self.browser.open(page)
            line = self.line_height()
            by_tex = {f["tex"].strip(): f for f in self.formulas()}
            for tex in TALL:
                with self.subTest(dialect=dialect, tex=tex):
                    self.assertGreater(by_tex[tex]["height"], line, by_tex[tex])
            # Scripts sit above and below their base; a fraction's numerator above its denominator.
            placed = self.browser.script("""
                const first = (name) => document.querySelector('math ' + name);
                const box = (e) => e.getBoundingClientRect();
                const sup = first('msup'), sub = first('msub'), frac = first('mfrac');
                return {supUp: box(sup.children[1]).top < box(sup.children[0]).top,
                        subDown: box(sub.children[1]).bottom > box(sub.children[0]).bottom,
                        fracStacked: box(frac.children[0]).bottom <= box(frac.children[1]).top + 1};""")
            self.assertEqual(placed, {"supUp": True, "subDown": True, "fracStacked": True}, dialect)

    def test_readable_in_every_scheme(self):
        try:
            for dialect, page in self.pages.items():
                self.browser.open(page)
                for media, scheme in SCHEMES:
                    self.browser.emulate(media, scheme)
                    background = rgb(self.background())
                    for f in self.formulas():
                        with self.subTest(dialect=dialect, media=media, scheme=scheme, tex=f["tex"]):
                            self.assertGreaterEqual(contrast(rgb(f["colour"]), background), 4.5)
                            for colour in f["unknown"]:
                                self.assertGreaterEqual(contrast(rgb(colour), background), 4.5)
                    if media == "" and scheme == "dark":
                        self.assertLess(luminance(background), 0.2)
        finally:
            self.browser.emulate("", "light")

    def test_no_request_but_the_page(self):
        for page in self.pages.values():
            self.browser.open(page)
            # The page itself, and images of its own stylesheet written as data: addresses.
            self.assertEqual([url for url in self.browser.requested_urls() if not url.startswith("data:")],
                             ["file://" + os.path.abspath(page)])
            self.assertEqual(self.browser.console_errors(), [])


if __name__ == "__main__":
    unittest.main()
