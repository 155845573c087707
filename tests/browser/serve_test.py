"""`tolvu serve` in a real browser: from the index to a document, along a relative link, with an image,
and no script but the server's own and no broken Content-Security-Policy rule on the way; then live
reload: an open page shows its file's new text, keeping its scroll, and an index its new file."""
import os
import re
import select
import shutil
import statistics
import sys
import time
import signal
import subprocess
import tempfile
import unittest
import zlib
import struct

from selenium.webdriver.common.by import By

from browser import Browser

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOLVU = os.environ.get("TOLVU_BINARY", os.path.join(ROOT, "build", "test", "tolvu"))


def png(width, height, rgb):
    """A small PNG of one colour, written by hand."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class ServeWalk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tolvu-serve-walk-")
        os.makedirs(os.path.join(cls.folder, "docs", "img"))
        with open(os.path.join(cls.folder, "README.md"), "w") as out:
            out.write("# Walk\n\nRead [the guide](docs/guide.md) next.\n\n"
                      "<script>document.title = 'ran'</script>\n\n`#0a66d8` is the accent.\n")
        with open(os.path.join(cls.folder, "docs", "guide.md"), "w") as out:
            out.write("# Guide\n\n![a dot](img/dot.png)\n\nBack to [the start](../README.md).\n")
        with open(os.path.join(cls.folder, "docs", "img", "dot.png"), "wb") as out:
            out.write(png(24, 16, (10, 102, 216)))
        with open(os.path.join(cls.folder, ".env"), "w") as out:
            out.write("SECRET=1\n")

        cls.server, cls.url = start_server(cls.folder)
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        if cls.server.poll() is None:
            cls.server.kill()
            cls.server.wait()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def assertClean(self, where):
        """No script in the page but the server's own (under its nonce), and the browser reported
        nothing (CSP breaks included)."""
        driver = self.browser.driver
        self.assertEqual(driver.execute_script(
            "return Array.from(document.scripts, s => s.nonce.length)"), [32], where)
        self.assertEqual(self.browser.console_errors(), [], where)

    def test_walk_from_the_index_to_a_linked_document_with_its_image(self):
        driver = self.browser.driver
        driver.get("about:blank")
        self.browser.console_errors()
        driver.get(self.url)
        self.assertEqual(driver.title, os.path.basename(self.folder))
        names = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "table a")]
        self.assertEqual(names, ["docs/", "Walk"])  # the README by its title
        self.assertClean("index")

        driver.find_element(By.CSS_SELECTOR, "table a[href='README.md']").click()
        self.assertEqual(driver.current_url, self.url + "README.md")
        self.assertEqual(driver.title, "README")  # the page's own title: the script did not run
        self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "Walk")
        self.assertIn("<script>", driver.find_element(By.TAG_NAME, "article").text)
        self.assertClean("README.md")

        driver.find_element(By.LINK_TEXT, "the guide").click()
        self.assertEqual(driver.current_url, self.url + "docs/guide.md")
        self.assertEqual(driver.find_element(By.TAG_NAME, "h1").text, "Guide")
        loaded = driver.execute_script(
            "const img = document.querySelector('img');"
            "return img && img.complete ? [img.naturalWidth, img.naturalHeight] : null;")
        self.assertEqual(loaded, [24, 16])
        self.assertClean("docs/guide.md")

        driver.find_element(By.LINK_TEXT, "the start").click()
        self.assertEqual(driver.current_url, self.url + "README.md")

    def test_a_style_chosen_by_the_query_and_a_hidden_file(self):
        driver = self.browser.driver
        driver.get(self.url + "README.md?vision=deuteranopia&width=wide")
        self.assertEqual(driver.execute_script(
            "return getComputedStyle(document.getElementById('content')).filter"), 'url("#tolvu-deuteranopia")')
        self.assertEqual(driver.execute_script(
            "return getComputedStyle(document.getElementById('content')).maxWidth"), "920px")
        self.assertIsNotNone(driver.execute_script("return document.getElementById('tolvu-deuteranopia')"))
        self.assertClean("README.md?vision=deuteranopia")

        driver.get(self.url + ".env")
        self.assertNotIn("SECRET", driver.page_source)

    def test_zz_stops_cleanly(self):
        self.server.send_signal(signal.SIGTERM)
        self.assertEqual(self.server.wait(timeout=20), 0)


def start_server(folder, *options):
    """`tolvu serve FOLDER` on a free port: the process and its address."""
    server = subprocess.Popen([TOLVU, "serve", folder, "--port", "0", *options], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    ready, _, _ = select.select([server.stdout], [], [], 20)
    line = server.stdout.readline().strip() if ready else ""
    match = re.fullmatch(r"Serving .* at (http://127\.0\.0\.1:\d+/)", line)
    if not match:
        server.kill()
        raise AssertionError("no address line from tolvu serve: %r" % line)
    return server, match.group(1)


def save(path, text):
    """As editors save: the new text in a temporary file, renamed over the old one."""
    with open(path + ".tmp~", "w") as out:
        out.write(text)
    os.rename(path + ".tmp~", path)


class ServeLiveReload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tolvu-serve-reload-")
        cls.page = os.path.join(cls.folder, "long.md")
        cls.paragraphs = ["Paragraph %d of a long page, long enough to scroll through." % i for i in range(200)]
        save(cls.page, "# Long\n\n" + "\n\n".join(cls.paragraphs) + "\n")
        cls.server, cls.url = start_server(cls.folder)
        cls.browser = Browser(width=900, height=700)

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        if cls.server.poll() is None:
            cls.server.send_signal(signal.SIGTERM)
            cls.server.wait(timeout=20)
        cls.server.stdout.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def wait_for(self, script, limit=5.0):
        """Seconds until `script` returns true in the page (polled every 10 ms), or None."""
        start = time.monotonic()
        while time.monotonic() - start < limit:
            try:
                if self.browser.script(script):
                    return time.monotonic() - start
            except Exception:  # the page is being replaced
                pass
            time.sleep(0.01)
        return None

    def test_an_open_page_shows_each_save_keeping_its_scroll(self):
        driver = self.browser.driver
        driver.get(self.url + "long.md")
        self.browser.console_errors()
        driver.execute_script("window.scrollTo(0, 3000)")
        self.assertEqual(driver.execute_script("return window.scrollY"), 3000)
        time.sleep(0.3)  # the page has asked to be told of a change
        latencies = []
        for run in range(5):
            paragraphs = list(self.paragraphs)
            paragraphs[0] = "Edited text, save number %d." % run
            save(self.page, "# Long\n\n" + "\n\n".join(paragraphs) + "\n")
            seen = self.wait_for("return document.querySelector('article p').textContent === "
                                 "'Edited text, save number %d.'" % run)
            self.assertIsNotNone(seen, "save %d never showed" % run)
            latencies.append(seen)
            self.wait_for("return document.readyState === 'complete' && window.scrollY > 0", 2)
            self.assertLess(abs(driver.execute_script("return window.scrollY") - 3000), 2, "scroll lost")
            time.sleep(0.3)
        self.assertLess(statistics.median(latencies), 1.0, latencies)
        self.assertEqual(self.browser.console_errors(), [])
        print("\nsave to new text in the browser: median %.0f ms of %s" %
              (1000 * statistics.median(latencies), ["%.0f" % (1000 * x) for x in latencies]), file=sys.stderr)

    def test_text_written_above_does_not_move_the_reader(self):
        driver = self.browser.driver
        driver.get(self.url + "long.md")
        self.browser.console_errors()
        top = lambda n: driver.execute_script(
            "return document.querySelectorAll('article p')[arguments[0]].getBoundingClientRect().top", n)
        driver.execute_script("window.scrollBy(0, arguments[0])", top(120) - 40)
        self.assertAlmostEqual(top(120), 40, delta=1)
        time.sleep(0.3)
        inserted = ["New paragraph %d, written above the reader." % i for i in range(30)]
        save(self.page, "# Long\n\n" + "\n\n".join(inserted + self.paragraphs) + "\n")
        self.assertIsNotNone(self.wait_for(
            "return document.querySelector('article p').textContent.startsWith('New paragraph 0')"))
        self.wait_for("return document.readyState === 'complete'", 2)
        time.sleep(0.1)
        # The paragraph read before stands where it stood: now the 150th.
        self.assertEqual(driver.execute_script(
            "return document.querySelectorAll('article p')[150].textContent"), self.paragraphs[120])
        self.assertAlmostEqual(top(150), 40, delta=2)
        self.assertEqual(self.browser.console_errors(), [])
        save(self.page, "# Long\n\n" + "\n\n".join(self.paragraphs) + "\n")
        time.sleep(0.5)

    def test_a_github_dialect_page_reloads_under_its_own_policy_too(self):
        driver = self.browser.driver
        driver.get(self.url + "long.md?dialect=github")
        self.browser.console_errors()
        time.sleep(0.3)
        save(self.page, "# Long\n\nEdited for the GitHub dialect.\n\n<script>document.title = 'ran'</script>\n")
        self.assertIsNotNone(self.wait_for(
            "return document.querySelector('article p').textContent === 'Edited for the GitHub dialect.'"))
        self.assertEqual(driver.title, "long")
        self.assertEqual(self.browser.console_errors(), [])
        save(self.page, "# Long\n\n" + "\n\n".join(self.paragraphs) + "\n")

    def test_more_open_pages_than_held_requests_all_show_a_save(self):
        """Six tabs: four wait in held requests, the others ask every half second, and the
        browser's six connections to the server stay enough for all of them."""
        driver = self.browser.driver
        first = driver.current_window_handle
        handles = [first]
        driver.get(self.url + "long.md")
        for _ in range(5):
            driver.switch_to.new_window("tab")
            driver.get(self.url + "long.md")
            handles.append(driver.current_window_handle)
        time.sleep(1.0)
        paragraphs = list(self.paragraphs)
        paragraphs[0] = "Seen by six pages."
        save(self.page, "# Long\n\n" + "\n\n".join(paragraphs) + "\n")
        time.sleep(1.5)
        try:
            for handle in handles:
                driver.switch_to.window(handle)
                self.assertIsNotNone(self.wait_for(
                    "return document.querySelector('article p').textContent === 'Seen by six pages.'", 2), handle)
        finally:
            for handle in handles[1:]:
                driver.switch_to.window(handle)
                driver.close()
            driver.switch_to.window(first)
            save(self.page, "# Long\n\n" + "\n\n".join(self.paragraphs) + "\n")

    def test_an_open_index_shows_files_added_and_removed(self):
        driver = self.browser.driver
        driver.get(self.url)
        names = lambda: [a.text for a in driver.find_elements(By.CSS_SELECTOR, "table a")]
        self.assertEqual(names(), ["Long"])
        time.sleep(0.3)
        save(os.path.join(self.folder, "added.md"), "# Added\n")
        self.assertIsNotNone(self.wait_for("return document.body.textContent.includes('added.md')"))
        self.assertEqual(names(), ["Added", "Long"])
        time.sleep(0.3)
        os.remove(os.path.join(self.folder, "added.md"))
        self.assertIsNotNone(self.wait_for("return !document.body.textContent.includes('added.md')"))
        self.assertEqual(names(), ["Long"])

    def test_without_reload_a_page_has_no_script(self):
        server, url = start_server(self.folder, "--no-reload")
        try:
            self.browser.driver.get(url + "long.md")
            self.assertEqual(self.browser.script("return document.scripts.length"), 0)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=20)
            server.stdout.close()


if __name__ == "__main__":
    unittest.main()
