"""`tolvu -o SITE DIR` opened from disk: from the index to a page, along a rewritten link, with an image;
through a folder that a symbolic link also names, and to a picture that only a srcset names."""
import os
import shutil
import subprocess
import tempfile
import unittest

from selenium.webdriver.common.by import By

from browser import Browser
from serve_test import png

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOLVU = os.environ.get("TOLVU_BINARY", os.path.join(ROOT, "build", "test", "tolvu"))


class SiteFromDisk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tolvu-site-")
        docs = os.path.join(cls.folder, "docs")
        os.makedirs(os.path.join(docs, "guide", "img"))
        with open(os.path.join(docs, "README.md"), "w") as out:
            out.write("# Start\n\nRead [the guide](guide/intro.md#second) next.\n")
        with open(os.path.join(docs, "guide", "intro.md"), "w") as out:
            out.write("# Intro\n\n![a dot](img/dot.png)\n\n" + "Filler.\n\n" * 80 +
                      "## Second\n\nBack to [the start](../README.md).\n")
        with open(os.path.join(docs, "guide", "img", "dot.png"), "wb") as out:
            out.write(png(24, 16, (10, 102, 216)))
        cls.site = os.path.join(cls.folder, "site")
        subprocess.run([TOLVU, "-o", cls.site, docs], check=True, timeout=60)
        # The GitHub dialect's raw HTML, and the same guide also reached as old_name/.
        linked = os.path.join(cls.folder, "linked")
        os.makedirs(os.path.join(linked, "guide"))
        os.symlink("guide", os.path.join(linked, "old_name"))
        with open(os.path.join(linked, "README.md"), "w") as out:
            out.write("# Start\n\n[The old address](old_name/intro.md)\n\n"
                      '<picture><source srcset="old_name/wide.png 1x"><img src="missing.png" alt="wide"></picture>\n')
        with open(os.path.join(linked, "guide", "intro.md"), "w") as out:
            out.write("# Intro\n\nBack to [the start](../README.md).\n")
        with open(os.path.join(linked, "guide", "wide.png"), "wb") as out:
            out.write(png(40, 10, (216, 102, 10)))
        cls.linkedSite = os.path.join(cls.folder, "linked-site")
        subprocess.run([TOLVU, "--dialect", "github", "-o", cls.linkedSite, linked], check=True, timeout=60)
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_walk_from_the_index_along_rewritten_links(self):
        driver = self.browser.driver
        self.browser.open(os.path.join(self.site, "index.html"))
        self.assertEqual(driver.title, "docs")
        names = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "table a")]
        self.assertEqual(names, ["guide/", "Start"])  # the README by its title

        driver.find_element(By.CSS_SELECTOR, "table a[href='README.html']").click()
        self.assertTrue(driver.current_url.endswith("/site/README.html"), driver.current_url)
        self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "Start")

        driver.find_element(By.LINK_TEXT, "the guide").click()
        self.assertTrue(driver.current_url.endswith("/site/guide/intro.html#second"), driver.current_url)
        self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "Intro")
        loaded = driver.execute_script(
            "const img = document.querySelector('img');"
            "return img && img.complete ? [img.naturalWidth, img.naturalHeight] : null;")
        self.assertEqual(loaded, [24, 16])
        self.assertGreater(driver.execute_script("return window.scrollY"), 0)  # at the part linked to
        # Every file the pages asked for is inside the site.
        for url in self.browser.requested_urls():
            if url.startswith("file:"):
                self.assertTrue(url.startswith("file://" + self.site + "/"), url)

        driver.find_element(By.LINK_TEXT, "the start").click()
        self.assertTrue(driver.current_url.endswith("/site/README.html"), driver.current_url)

        self.browser.open(os.path.join(self.site, "guide", "index.html"))
        driver.find_element(By.LINK_TEXT, "../").click()
        self.assertTrue(driver.current_url.endswith("/site/index.html"), driver.current_url)
        self.assertEqual(self.browser.console_errors(), [])

    def test_a_folder_named_by_a_link_and_a_picture_named_by_a_srcset(self):
        driver = self.browser.driver
        self.browser.open(os.path.join(self.linkedSite, "README.html"))
        # The picture the srcset names was copied (through the link, to where it really lies).
        loaded = driver.execute_script(
            "const img = document.querySelector('picture img');"
            "return img && img.complete ? [img.naturalWidth, img.naturalHeight, img.currentSrc] : null;")
        self.assertEqual(loaded[:2], [40, 10], loaded)
        self.assertTrue(loaded[2].endswith("/linked-site/guide/wide.png"), loaded)
        driver.find_element(By.LINK_TEXT, "The old address").click()
        self.assertTrue(driver.current_url.endswith("/linked-site/guide/intro.html"), driver.current_url)
        self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "Intro")
        driver.find_element(By.LINK_TEXT, "the start").click()
        self.assertTrue(driver.current_url.endswith("/linked-site/README.html"), driver.current_url)
        self.assertFalse(os.path.exists(os.path.join(self.linkedSite, "old_name")))


if __name__ == "__main__":
    unittest.main()
