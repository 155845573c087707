"""Highlighted code in a real browser: several colours per block, each readable on the code's
background in the light, dark and print schemes, and the code's text unchanged."""
import os
import subprocess
import unittest

from browser import Browser, contrast, luminance, output_folder, rgb

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOLVU = os.environ.get("TOLVU_BINARY", os.path.join(ROOT, "build", "test", "tolvu"))

# One block per language, by the names people write on fences.
BLOCKS = {
    "js": 'import fs from "fs";\n// read it\nconst size = fs.statSync("a.md").size * 2;\nif (size > 0) console.log(`${size}`);',
    "python": 'import os\n\ndef area(r: float) -> float:\n    """Circle."""\n    return 3.14 * r ** 2  # approx',
    "c++": '#include <vector>\n// sum\nint sum(const std::vector<int>& v) {\n  int s = 0;\n  for (int x : v) s += x;\n  return s;\n}',
    "rs": 'use std::fmt;\n/// A point.\nfn main() {\n    let x: u32 = 42;\n    println!("{}", x);\n}',
    "go": 'package main\n\nimport "fmt"\n\nfunc main() {\n\tvar n int = 3 // three\n\tfmt.Println("n", n)\n}',
    "bash": '#!/bin/sh\nfor f in *.md; do\n  echo "page: $f" # each\ndone\nexit 0',
    "sql": "-- who\nSELECT name, COUNT(*) FROM users WHERE age > 18 AND city = 'Oslo' GROUP BY name;",
    "yaml": 'name: tolvu # the program\nversion: 1.2\nitems:\n  - "one"\n  - true',
    "json": '{"name": "tolvu", "size": 16, "dark": true, "tags": [null, "x"]}',
    "css": '/* page */\nbody { color: #1d1d1f; margin: 0 auto; }\n@media print { a::after { content: "x"; } }',
}

SCHEMES = [("", "light"), ("", "dark"), ("print", "dark")]


class HighlightedCode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = output_folder()
        source = os.path.join(out, "highlight.md")
        with open(source, "w", encoding="utf-8") as file:
            file.write("# Code\n\n" + "".join(f"```{lang}\n{code}\n```\n\n" for lang, code in BLOCKS.items()))
        cls.page = os.path.join(out, "highlight.html")
        run = subprocess.run([TOLVU, "--highlight", source, "-o", cls.page], capture_output=True, text=True,
                             timeout=60)
        assert run.returncode == 0 and run.stderr == "", run.stderr
        cls.browser = Browser()
        cls.browser.open(cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def blocks(self):
        """Per block: its language, text, background, and the colour of every token span."""
        return self.browser.script("""
            return [...document.querySelectorAll('pre > code')].map(code => ({
              language: code.className.replace('language-', ''),
              text: code.textContent,
              background: getComputedStyle(code.parentElement).backgroundColor,
              plain: getComputedStyle(code).color,
              tokens: [...code.querySelectorAll('span')].map(s => [s.className, getComputedStyle(s).color]),
            }));""")

    def test_every_token_readable_and_several_colours_per_block(self):
        try:
            for media, scheme in SCHEMES:
                self.browser.emulate(media, scheme)
                blocks = self.blocks()
                self.assertEqual([b["language"] for b in blocks], list(BLOCKS))
                for block in blocks:
                    with self.subTest(media=media, scheme=scheme, language=block["language"]):
                        background = rgb(block["background"])
                        colours = {colour for _, colour in block["tokens"]}
                        self.assertGreaterEqual(len(colours), 3, block["tokens"])
                        for name, colour in block["tokens"] + [("plain", block["plain"])]:
                            self.assertGreaterEqual(contrast(rgb(colour), background), 4.5,
                                                    f"{name} {colour} on {block['background']}")
                # Dark pages get dark code backgrounds; print goes back to light ones.
                dark_background = luminance(rgb(blocks[0]["background"])) < 0.2
                self.assertEqual(dark_background, media == "" and scheme == "dark")
        finally:
            self.browser.emulate("", "light")

    def test_text_is_the_code_unchanged(self):
        for block in self.blocks():
            with self.subTest(language=block["language"]):
                # The page turns each tab into four spaces, as it does everywhere.
                self.assertEqual(block["text"], BLOCKS[block["language"]].replace("\t", "    "))

    def test_no_request_but_the_page(self):
        self.browser.open(self.page)
        self.assertEqual(self.browser.requested_urls(), ["file://" + os.path.abspath(self.page)])
        self.assertEqual(self.browser.console_errors(), [])


if __name__ == "__main__":
    unittest.main()
