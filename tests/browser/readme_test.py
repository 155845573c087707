"""What GitHub shows on a README, in Chromium: a GitHub-dialect README that uses every construct
(fixtures/readme.md) checked on the laid-out page through computed styles and boxes, never pixel
snapshots, in light and dark, on a wide window, a phone and paper. Screenshots are left in the
output folder for a person to look at.

axe-core, the npm registry's accessibility engine, is fetched once with npm into the user's cache
(~/.cache/tolvu/npm/axe-core-VERSION) and run on the page in both schemes: no serious or critical
violation. Tolvu's own page of the same file is checked too and its findings printed, not asserted:
its page is specified as it is.
"""
import json
import os
import subprocess
import tempfile
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from browser import Browser, output_folder

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOLVU = os.environ.get("TOLVU_BINARY", os.path.join(ROOT, "build", "test", "tolvu"))
README = os.path.join(ROOT, "tests", "browser", "fixtures", "readme.md")
AXE_VERSION = "4.14.1"


def axe_script():
    """The text of axe.min.js, fetched with npm into the cache the first time."""
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    folder = os.path.join(cache, "tolvu", "npm", "axe-core-" + AXE_VERSION)
    script = os.path.join(folder, "package", "axe.min.js")
    if not os.path.exists(script):
        os.makedirs(folder, exist_ok=True)
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(["npm", "pack", "--silent", "axe-core@" + AXE_VERSION], cwd=work, check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run(["tar", "xzf", os.path.join(work, "axe-core-%s.tgz" % AXE_VERSION), "-C", folder],
                           check=True)
    with open(script, encoding="utf-8") as source:
        return source.read()


def render(arguments, output):
    subprocess.run([TOLVU, *arguments, README, "-o", output], check=True)
    return output


def axe_violations(browser, script):
    """The violations axe-core finds on the open page: (rule, impact, targets) each."""
    browser.script(script)
    found = browser.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']}).then("
        "  r => done(r.violations.map(v => [v.id, v.impact, v.nodes.map(n => n.target.join(' '))])),"
        "  e => done([['axe failed', 'critical', [String(e)]]]));")
    return [tuple(v) for v in found]


# The page's boxes and computed styles, read in one script.
MEASURE = """
const style = (e, pseudo) => getComputedStyle(e, pseudo || null);
const $ = s => document.querySelector(s), $$ = s => [...document.querySelectorAll(s)];
const textBox = e => { const r = document.createRange(); r.selectNodeContents(e); return r.getBoundingClientRect(); };
const para = t => $$('article p').find(p => p.textContent.startsWith(t));
const arabic = para('\u0645\u0631\u062d\u0628\u0627'), english = para('An English');
const arabicList = $$('article ul').find(u => u.textContent.includes('\u0639\u0646\u0635\u0631'));
const wide = $$('article table').find(t => t.querySelectorAll('th').length == 16);
const cells = Object.fromEntries($$('article td').map(td => [td.textContent, style(td).textAlign]));
const badge = $('img[alt="build"]'), bare = $('img[alt=""]');
const checked = $('li.task-list-item input:checked'), unchecked = $('li.task-list-item input:not(:checked)');
const callout = $('.callout-note .callout-title');
return {
  scrollWidth: document.documentElement.scrollWidth, innerWidth: innerWidth,
  lang: document.documentElement.lang, main: !!$('main > article#content'),
  text: $('article').textContent,
  anchorOpacity: style($('h2 > a.anchor')).opacity,
  anchors: $$('article h1, article h2, article h3').filter(h => h.id && !h.classList.contains('sr-only')).map(h => h.querySelector('a.anchor')?.getAttribute('href') == '#' + h.id),
  footnotesRule: style($('section.footnotes')).borderTopWidth, footnotesLabel: [$('section.footnotes h2').textContent, $('section.footnotes h2').getBoundingClientRect().width],
  taskBullet: style($('li.task-list-item')).listStyleType,
  checkedBackground: style(checked).backgroundColor, uncheckedBorder: style(unchecked).borderTopColor,
  uncheckedBorderWidth: style(unchecked).borderTopWidth, checkboxLabel: checked.getAttribute('aria-label'),
  kbd: [style($('kbd')).borderTopWidth, style($('kbd')).borderRadius, style($('kbd')).boxShadow],
  wideTable: [wide.scrollWidth > wide.clientWidth, style(wide).overflowX, wide.tabIndex, style(wide).backgroundImage.includes('gradient')],
  cells: cells,
  arabic: [arabic.getBoundingClientRect().right - textBox(arabic).right, textBox(arabic).left - arabic.getBoundingClientRect().left],
  english: [textBox(english).left - english.getBoundingClientRect().left],
  arabicList: style(arabicList).direction, headingDirection: $('h2').getAttribute('dir'),
  badge: [badge.getBoundingClientRect().width, badge.getBoundingClientRect().height, style(badge, '::before').backgroundColor],
  bare: [bare.getBoundingClientRect().width, bare.getBoundingClientRect().height],
  linkUnderline: style($('article p a[href="#usage"]')).textDecorationLine,
  callout: style(callout).color,
  pre: [style($('article pre')).whiteSpace, $('article pre').scrollWidth > $('article pre').clientWidth],
  table: style(wide).display, headingBreak: style($('h2')).breakAfter,
  outline: [style($('nav.page-outline')).position, style($('nav.page-outline')).display,
            $('nav.page-outline details').open, $('nav.page-outline ol').getBoundingClientRect().height,
            $$('nav.page-outline a').map(a => a.getAttribute('href'))],
  frontMatter: [$$('table.front-matter td ul li').length, $$('table.front-matter td table').length],
};
"""


class GithubReadme(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = output_folder()
        cls.page = render(["--dialect", "github"], os.path.join(cls.out, "readme-github.html"))
        cls.tolvu_page = render([], os.path.join(cls.out, "readme-tolvu.html"))
        cls.axe = axe_script()
        cls.browser = Browser(width=1400, height=1600)

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def measure(self, width=None, media="", scheme="light"):
        driver = self.browser.driver
        if width:
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": 1600, "deviceScaleFactor": 1, "mobile": True})
        else:
            driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.browser.emulate(media, scheme)
        self.browser.open(self.page)
        return self.browser.script(MEASURE)

    def test_a_wide_window_in_light_and_dark(self):
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                m = self.measure(scheme=scheme)
                self.browser.driver.save_screenshot(os.path.join(self.out, "readme-github-%s.png" % scheme))
                self.assertEqual(m["scrollWidth"], m["innerWidth"])
                self.assertEqual(m["lang"], "en")  # the front matter's
                self.assertTrue(m["main"])
                # Emoji shortcodes are their emoji.
                self.assertNotIn(":tada:", m["text"])
                self.assertIn("\U0001F389", m["text"])
                # Every heading links to itself, shown on hover only.
                self.assertTrue(m["anchors"] and all(m["anchors"]), m["anchors"])
                self.assertEqual(m["anchorOpacity"], "0")
                # Footnotes below a rule, labelled for screen readers only.
                self.assertNotEqual(m["footnotesRule"], "0px")
                self.assertEqual(m["footnotesLabel"][0], "Footnotes")
                self.assertLessEqual(m["footnotesLabel"][1], 1)
                # Task items without bullets; boxes drawn in the accent colour or a visible border.
                self.assertEqual(m["taskBullet"], "none")
                self.assertNotIn(m["checkedBackground"], ("rgba(0, 0, 0, 0)", "transparent"))
                self.assertNotEqual(m["uncheckedBorderWidth"], "0px")
                self.assertNotIn(m["uncheckedBorder"], ("rgba(0, 0, 0, 0)", "transparent"))
                self.assertEqual(m["checkboxLabel"], "Task")
                # Key caps.
                self.assertNotEqual(m["kbd"][0], "0px")
                self.assertNotEqual(m["kbd"][1], "0px")
                self.assertNotEqual(m["kbd"][2], "none")
                # The wide table scrolls in the column, with its shadows, and the keyboard reaches it.
                self.assertEqual(m["wideTable"], [True, "auto", 0, True])
                # Alignment as written, from the delimiter row and from raw HTML.
                self.assertEqual(m["cells"]["b"], "center")
                self.assertEqual(m["cells"]["c"], "right")
                self.assertEqual(m["cells"]["42"], "right")
                self.assertEqual(m["cells"]["raw right"], "right")
                self.assertEqual(m["cells"]["a"], "left")
                # Right-to-left blocks start at the right, an English one beside them at the left.
                self.assertLess(abs(m["arabic"][0]), 2)
                self.assertGreater(m["arabic"][1], 100)
                self.assertLess(abs(m["english"][0]), 2)
                self.assertEqual(m["arabicList"], "rtl")
                self.assertEqual(m["headingDirection"], "auto")
                # Images that cannot load: the alt text in a frame, a placeholder without alt.
                self.assertGreater(m["badge"][0], 20)
                self.assertNotIn(m["badge"][2], ("rgba(0, 0, 0, 0)", "transparent"))
                self.assertGreaterEqual(min(m["bare"]), 15)
                # Links are told apart from text by more than colour.
                self.assertEqual(m["linkUnderline"], "underline")
                # Front matter lists and mappings nest.
                self.assertEqual(m["frontMatter"], [5, 3])
                # The outline stands beside the column, unfolded, with every heading.
                position, display, _, height, links = m["outline"]
                self.assertEqual(position, "fixed")
                self.assertGreater(height, 50)
                self.assertIn("#usage", links)
                self.assertIn("#rtl", links)

    def test_hovering_a_heading_shows_its_link(self):
        self.measure()
        heading = self.browser.driver.find_element(By.ID, "usage")
        ActionChains(self.browser.driver).move_to_element(heading).perform()
        opacity = self.browser.script("return getComputedStyle(document.querySelector('#usage > a.anchor')).opacity")
        self.assertEqual(opacity, "1")

    def test_a_phone_never_scrolls_sideways(self):
        for width in (320, 390):
            with self.subTest(width=width):
                m = self.measure(width=width)
                self.browser.driver.save_screenshot(os.path.join(self.out, "readme-github-%d.png" % width))
                self.assertLessEqual(m["scrollWidth"], width)
                position, display, is_open, _, _ = m["outline"]
                self.assertEqual((position, display, is_open), ("static", "block", False))  # folded above

    def test_print_keeps_every_character_in_light_colours(self):
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                m = self.measure(media="print", scheme=scheme)
                self.assertEqual(m["pre"], ["pre-wrap", False])
                self.assertEqual(m["table"], "table")
                self.assertEqual(m["headingBreak"], "avoid")
                self.assertEqual(m["callout"], "rgb(10, 102, 216)")  # the light scheme's note colour
                self.assertEqual(m["outline"][1], "none")
        self.browser.print_pdf(os.path.join(self.out, "readme-github.pdf"))

    def test_axe_finds_no_serious_violation(self):
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                self.measure(scheme=scheme)
                serious = [v for v in axe_violations(self.browser, self.axe) if v[1] in ("serious", "critical")]
                self.assertEqual(serious, [])
        # Tolvu's own page of the same file, for the record.
        for scheme in ("light", "dark"):
            self.browser.emulate("", scheme)
            self.browser.open(self.tolvu_page)
            found = axe_violations(self.browser, self.axe)
            print("\nTolvu's page, %s: %s" % (scheme, json.dumps([(v[0], v[1], len(v[2])) for v in found])))


if __name__ == "__main__":
    unittest.main()
