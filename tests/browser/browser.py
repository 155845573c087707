"""Debian's headless Chromium under Selenium, for the browser tests.

The browser never reaches the network: every flag below keeps it from phoning home, and each
session gets a fresh profile. Screenshots and PDFs go to the folder in TOLVU_BROWSER_OUT.
"""
import base64
import json
import os
import re
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def luminance(rgb):
    """WCAG relative luminance of an (r, g, b) colour."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def rgb(css, opaque=True):
    """(r, g, b) of a computed colour; with `opaque`, only opaque colours are expected."""
    match = re.fullmatch(r"rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)", css)
    assert match and (not opaque or match.group(4) is None or float(match.group(4)) == 1), css
    return tuple(int(match.group(k)) for k in (1, 2, 3))


def output_folder():
    """Where a test may leave screenshots and PDFs (never in the source tree)."""
    folder = os.environ.get("TOLVU_BROWSER_OUT") or os.path.join(tempfile.gettempdir(), "tolvu-browser")
    os.makedirs(folder, exist_ok=True)
    return folder


class Browser:
    """One headless Chromium with a fresh profile; use as a context manager."""

    def __init__(self, width=1200, height=1600):
        self.profile = tempfile.mkdtemp(prefix="tolvu-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--force-device-scale-factor=1", "--hide-scrollbars",
                     "--force-color-profile=srgb", "--user-data-dir=" + self.profile,
                     "--window-size=%d,%d" % (width, height)):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, path):
        """Loads a local file and clears the logs of earlier pages."""
        self.driver.get_log("performance")
        self.driver.get_log("browser")
        self.driver.get("file://" + os.path.abspath(path))

    def requested_urls(self):
        """Every URL the browser asked for since the last open() (from the network log)."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        return urls

    def console_errors(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def emulate(self, media="", scheme="light"):
        """Media type ("print" or "" for screen) and the preferred colour scheme."""
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "media": media, "features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def script(self, source, *arguments):
        return self.driver.execute_script(source, *arguments)

    def print_pdf(self, path):
        data = self.driver.execute_cdp_cmd("Page.printToPDF", {"printBackground": True})["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))
        return path

    def screenshot(self, path):
        self.driver.save_screenshot(path)
        return path
