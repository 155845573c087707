"""The navigation in a real browser: a served folder of GitHub-style docs walked by clicking only, in
the dialect chosen; the side list beside the text on a wide window and folded above it on a narrow
one, none of it in print; and the static site walked the same way from disk."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from selenium.webdriver.common.by import By

from browser import Browser
from readme_test import axe_script
from serve_test import start_server

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOLVU = os.environ.get("TOLVU_BINARY", os.path.join(ROOT, "build", "test", "tolvu"))


def write(folder, name, text):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


class Navigation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tolvu-nav-")
        write(cls.folder, "README.md", "# Project\n\nStart with [the docs](docs/).\n")
        write(cls.folder, "docs/chapter2.md", "<!--introduced_in=v1-->\n# Chapter two\n\nSee [ten][].\n\n"
                                              "[ten]: chapter10.md\n")
        write(cls.folder, "docs/chapter10.md", "# Chapter ten\n\n" + "Filler.\n\n" * 60)
        write(cls.folder, "docs/api/index.md", "# The API\n")
        cls.server, cls.url = start_server(cls.folder, "--no-reload")
        cls.browser = Browser(width=1400, height=900)

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        cls.server.send_signal(signal.SIGTERM)
        cls.server.wait(timeout=20)
        cls.server.stdout.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def visible(self, selector):
        return self.browser.script(
            "const e = document.querySelector(arguments[0]);"
            "return !!e && e.checkVisibility({visibilityProperty: true})", selector)

    def test_every_page_by_clicking_in_the_dialect_chosen(self):
        driver = self.browser.driver
        self.browser.driver.set_window_size(1400, 900)
        driver.get(self.url)
        # The README's link, under the listing, to the folder.
        driver.find_element(By.LINK_TEXT, "the docs").click()
        self.assertEqual(driver.current_url, self.url + "docs/")
        driver.find_element(By.CSS_SELECTOR, "table a[href='chapter2.md']").click()
        # Written for GitHub: the quiet line offers its dialect; from there on every link keeps it.
        driver.find_element(By.LINK_TEXT, "Show it in GitHub's dialect").click()
        self.assertEqual(driver.current_url, self.url + "docs/chapter2.md?dialect=github")
        self.assertNotIn("introduced_in", driver.find_element(By.TAG_NAME, "article").text)
        driver.find_element(By.LINK_TEXT, "ten").click()  # a reference link, read in GitHub's dialect
        self.assertEqual(driver.current_url, self.url + "docs/chapter10.md?dialect=github")
        driver.find_element(By.CSS_SELECTOR, "a[rel=prev]").click()
        self.assertEqual(driver.current_url, self.url + "docs/chapter2.md?dialect=github")
        side = [a.text for a in driver.find_elements(By.CSS_SELECTOR, ".tolvu-side li a")]
        self.assertEqual(side, ["api/", "Chapter two", "Chapter ten"])
        driver.find_element(By.CSS_SELECTOR, ".tolvu-side a[href^='api/']").click()
        self.assertEqual(driver.current_url, self.url + "docs/api/?dialect=github")
        self.assertIn("The API", driver.find_element(By.CSS_SELECTOR, ".tolvu-readme").text)
        crumbs = driver.find_elements(By.CSS_SELECTOR, ".tolvu-bar nav a")
        self.assertEqual([a.text for a in crumbs], [os.path.basename(self.folder), "docs", "api"])
        crumbs[0].click()
        self.assertEqual(driver.current_url, self.url + "?dialect=github")
        self.assertEqual(self.browser.script("return document.scripts.length"), 0)
        self.assertEqual(self.browser.console_errors(), [])

    def test_beside_the_text_when_wide_folded_when_narrow_never_in_print(self):
        driver = self.browser.driver
        for scheme in ("light", "dark"):
            self.browser.emulate("", scheme)
            driver.set_window_size(1400, 900)
            driver.get(self.url + "docs/chapter10.md")
            self.assertTrue(self.visible(".tolvu-side"))
            self.assertFalse(self.visible(".tolvu-fold"))
            # The side list does not cover the text.
            side = self.browser.script("return document.querySelector('.tolvu-side').getBoundingClientRect().right")
            text = self.browser.script("return document.getElementById('content').getBoundingClientRect().left")
            self.assertLessEqual(side, text + 36)
            driver.set_window_size(500, 900)
            self.assertFalse(self.visible(".tolvu-side"))
            self.assertTrue(self.visible(".tolvu-fold"))
            self.assertFalse(self.visible(".tolvu-fold li"))
            driver.find_element(By.CSS_SELECTOR, ".tolvu-fold summary").click()
            self.assertTrue(self.visible(".tolvu-fold li"))
            self.assertLess(self.browser.script(
                "return document.documentElement.scrollWidth - document.documentElement.clientWidth"), 1)
        self.browser.emulate("print")
        for selector in (".tolvu-bar", ".tolvu-fold", ".tolvu-side", ".tolvu-pager"):
            self.assertFalse(self.visible(selector), selector)
        self.browser.emulate("")
        driver.set_window_size(1400, 900)


    def axe_serious(self, context):
        """The serious and critical violations axe-core finds in `context` (a selector list, or the
        whole document) of the open page: (rule, impact, targets) each."""
        self.browser.script(axe_script())
        found = self.browser.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const where = arguments[0] ? {include: arguments[0].map(s => [s])} : document;"
            "axe.run(where, {resultTypes: ['violations']}).then("
            "  r => done(r.violations.map(v => [v.id, v.impact, v.nodes.map(n => n.target.join(' '))])),"
            "  e => done([['axe failed', 'critical', [String(e)]]]));", context)
        return [tuple(v) for v in found if v[1] in ("serious", "critical")]

    def test_indexes_the_404_and_the_navigation_pass_axe(self):
        """The server's own pages (folder pages, the 404) whole, and on a document's page the
        navigation around it (the page itself is the program's page, checked elsewhere)."""
        driver = self.browser.driver
        driver.set_window_size(1400, 900)
        navigation = [".tolvu-bar", ".tolvu-side", ".tolvu-pager"]
        for scheme in ("light", "dark"):
            self.browser.emulate("", scheme)
            for path, context in (("", None), ("docs/", None), ("docs/api/?dialect=github", None),
                                  ("docs/nowhere.md", None), ("docs/chapter10.md", navigation),
                                  ("docs/chapter2.md?dialect=github", navigation)):
                driver.get(self.url + path)
                self.assertEqual(self.axe_serious(context), [], "%s, %s" % (path, scheme))
        self.browser.emulate("")


class NavigationFromDisk(unittest.TestCase):
    def test_the_site_is_walked_by_its_navigation(self):
        folder = tempfile.mkdtemp(prefix="tolvu-nav-site-")
        try:
            write(folder, "docs/a.md", "# First\n")
            write(folder, "docs/b.md", "# Second\n")
            write(folder, "docs/deep/orphan.md", "# Orphan\n")
            site = os.path.join(folder, "site")
            subprocess.run([TOLVU, "-o", site, os.path.join(folder, "docs")], check=True, timeout=60)
            with Browser(width=1400, height=900) as browser:
                driver = browser.driver
                browser.open(os.path.join(site, "a.html"))
                driver.find_element(By.CSS_SELECTOR, "a[rel=next]").click()
                self.assertTrue(driver.current_url.endswith("/site/b.html"), driver.current_url)
                driver.find_element(By.CSS_SELECTOR, ".tolvu-side a[href='deep/index.html']").click()
                driver.find_element(By.CSS_SELECTOR, "table a[href='orphan.html']").click()
                self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "Orphan")
                driver.find_element(By.CSS_SELECTOR, ".tolvu-bar nav li:first-child a").click()
                self.assertTrue(driver.current_url.endswith("/site/index.html"), driver.current_url)
                self.assertEqual(browser.console_errors(), [])
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
