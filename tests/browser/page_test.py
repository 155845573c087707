"""The page in a real browser: the showcase as people see it, and the colour-vision filters."""
import os
import subprocess
import tempfile
import unittest

from PIL import Image

from browser import Browser, output_folder

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOLVU = os.environ.get("TOLVU_BINARY", os.path.join(ROOT, "build", "test", "tolvu"))
SHOWCASE = os.path.join(ROOT, "examples", "showcase.md")

# The published matrices (Machado, Oliveira and Fernandes 2009 at severity 1.0; Rec. 709 luminance),
# written out here independently of the page, which must agree with them.
MATRICES = {
    "protanopia": [[0.152286, 1.052583, -0.204868], [0.114503, 0.786281, 0.099216],
                   [-0.003882, -0.048116, 1.051998]],
    "deuteranopia": [[0.367322, 0.860646, -0.227968], [0.280085, 0.672501, 0.047413],
                     [-0.011820, 0.042940, 0.968881]],
    "tritanopia": [[1.255528, -0.076749, -0.178779], [-0.078411, 0.930809, 0.147602],
                   [0.004733, 0.691367, 0.303900]],
    "achromatopsia": [[0.2126, 0.7152, 0.0722]] * 3,
}
SWATCHES = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128), (51, 102, 255), (255, 165, 0),
            (47, 91, 234), (200, 30, 120), (255, 255, 255)]


def to_linear(c):
    c /= 255
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def to_srgb(v):
    v = min(1.0, max(0.0, v))
    return round(255 * (12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055))


def simulated(colour, matrix):
    """What a browser shows of `colour` through a filter with `matrix`, working in linear RGB."""
    linear = [to_linear(c) for c in colour]
    return tuple(to_srgb(sum(row[k] * linear[k] for k in range(3))) for row in matrix)


def render(arguments, output):
    subprocess.run([TOLVU, *arguments, "-o", output], check=True)
    return output


class ShowcasePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = output_folder()
        cls.page = render([SHOWCASE], os.path.join(cls.out, "showcase.html"))
        cls.browser = Browser()
        cls.browser.open(cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def test_no_request_but_the_page_and_no_console_error(self):
        self.browser.open(self.page)
        urls = self.browser.requested_urls()
        self.assertEqual(urls, ["file://" + os.path.abspath(self.page)])
        self.assertEqual(self.browser.console_errors(), [])

    def computed(self, selector, prop):
        return self.browser.script(
            "return getComputedStyle(document.querySelector(arguments[0])).getPropertyValue(arguments[1])",
            selector, prop)

    def test_light_dark_and_print_schemes(self):
        cases = [("", "light", "rgb(255, 255, 255)", "rgb(29, 29, 31)", "rgb(10, 102, 216)", "44px"),
                 ("", "dark", "rgb(30, 30, 30)", "rgb(230, 230, 235)", "rgb(90, 162, 255)", "44px"),
                 ("print", "dark", "rgb(255, 255, 255)", "rgb(29, 29, 31)", "rgb(10, 102, 216)", "0px")]
        try:
            for media, scheme, background, text, accent, padding in cases:
                with self.subTest(media=media, scheme=scheme):
                    self.browser.emulate(media, scheme)
                    self.assertEqual(self.computed("body", "background-color"), background)
                    self.assertEqual(self.computed("body", "color"), text)
                    self.assertEqual(self.computed("a", "color"), accent)
                    self.assertEqual(self.computed("article", "padding-top"), padding)
                    self.browser.screenshot(os.path.join(self.out, "showcase-%s-%s.png" % (media or "screen", scheme)))
        finally:
            self.browser.emulate()

    def boxes(self, selector):
        return self.browser.script(
            "return [...document.querySelectorAll(arguments[0])].map(e => {"
            " const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })", selector)

    def test_design_blocks_are_laid_out(self):
        self.browser.emulate()
        self.assertEqual(self.computed(".palette", "display"), "grid")
        palette = self.boxes(".palette")[0]
        # The first group's three swatches sit side by side on one row, under a full-width heading.
        swatches = self.boxes(".palette .swatch")
        self.assertEqual(len(swatches), 6)
        self.assertEqual({round(box[1]) for box in swatches[:3]}, {round(swatches[0][1])})
        self.assertLess(swatches[0][0], swatches[1][0])
        self.assertLess(swatches[1][0], swatches[2][0])
        for group in self.boxes(".palette-group"):
            self.assertAlmostEqual(group[2], palette[2], delta=1)
        # Contrast cards two or more to a row; the help line spans the grid.
        cards = self.boxes(".contrast-card")
        self.assertEqual(len(cards), 4)
        self.assertAlmostEqual(cards[0][1], cards[1][1], delta=1)
        self.assertAlmostEqual(self.boxes(".contrast-help")[0][2], self.boxes(".contrast-grid")[0][2], delta=1)
        # Every scale is one row of 11 equal steps filling its width.
        rows = self.boxes(".scale-row")
        self.assertEqual(len(rows), 3)
        for index, row in enumerate(rows):
            steps = self.browser.script(
                "return [...document.querySelectorAll('.scale-row')[arguments[0]].children].map(e => {"
                " const r = e.getBoundingClientRect(); return [r.left, r.top, r.width]; })", index)
            self.assertEqual(len(steps), 11)
            self.assertEqual({round(step[1]) for step in steps}, {round(steps[0][1])})
            for step in steps:
                self.assertAlmostEqual(step[2], steps[0][2], delta=1)
            self.assertAlmostEqual(sum(step[2] for step in steps), row[2] - 2, delta=2)  # inside the border

    def test_prints_a_pdf(self):
        path = self.browser.print_pdf(os.path.join(self.out, "showcase.pdf"))
        with open(path, "rb") as pdf:
            data = pdf.read()
        self.assertTrue(data.startswith(b"%PDF-"))
        self.assertGreater(len(data), 10000)


class ColourVision(unittest.TestCase):
    """Each filter, seen in the browser, gives the pixels its matrix predicts (within 3/255)."""

    @classmethod
    def setUpClass(cls):
        cls.out = output_folder()
        folder = tempfile.mkdtemp(prefix="tolvu-vision-")
        cls.document = os.path.join(folder, "swatches.md")
        with open(cls.document, "w") as doc:
            doc.write("".join("# swatch%d\n\n" % k for k in range(len(SWATCHES))))
        cls.css = os.path.join(folder, "swatches.css")
        with open(cls.css, "w") as css:
            css.write("h1 { margin: 0; height: 40px; color: transparent; }\n")
            css.write("".join("#swatch%d { background: rgb(%d, %d, %d); }\n" % ((k,) + colour)
                              for k, colour in enumerate(SWATCHES)))
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def shown(self, vision):
        page = render(["--css", self.css, "--vision", vision, self.document],
                      os.path.join(self.out, "vision-%s.html" % vision))
        self.browser.open(page)
        self.assertEqual(self.browser.console_errors(), [])
        centres = self.browser.script(
            "return [...document.querySelectorAll('h1')].map(e => { const r = e.getBoundingClientRect();"
            " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })")
        shot = Image.open(self.browser.screenshot(os.path.join(self.out, "vision-%s.png" % vision))).convert("RGB")
        article_top = self.browser.script("return document.getElementById('content').getBoundingClientRect().top")
        return [shot.getpixel(tuple(centre)) for centre in centres], article_top

    def test_every_filter_shows_what_its_matrix_predicts(self):
        normal, top = self.shown("normal")
        self.assertEqual(normal, SWATCHES)
        for vision, matrix in MATRICES.items():
            with self.subTest(vision=vision):
                pixels, article_top = self.shown(vision)
                self.assertEqual(article_top, top)  # the hidden filters take no room
                for colour, pixel in zip(SWATCHES, pixels):
                    expected = simulated(colour, matrix)
                    self.assertLessEqual(max(abs(a - b) for a, b in zip(pixel, expected)), 3,
                                         "%s: %s shows %s, predicted %s" % (vision, colour, pixel, expected))
                badge = self.browser.script(
                    "return getComputedStyle(document.body, '::after').getPropertyValue('content')")
                self.assertEqual(badge, '"Simulating %s"' % vision)

    def test_the_known_values(self):
        # Checks of the prediction itself, from the published figures.
        self.assertEqual(simulated((255, 0, 0), MATRICES["deuteranopia"]), (163, 144, 0))
        self.assertEqual(simulated((255, 0, 0), MATRICES["protanopia"]), (109, 95, 0))
        self.assertEqual(simulated((0, 0, 255), MATRICES["achromatopsia"]), (76, 76, 76))


if __name__ == "__main__":
    unittest.main()
