"""The HTML sanitiser's attack table in a real browser with scripts on and no Content-Security-Policy,
so that the sanitiser alone stands between each payload and the page.

Every payload calls alert(1); a script that the browser runs in every frame before the page's own
replaces alert, confirm and prompt with one that records the call. The test fails if any call was
recorded, if the title changed, or if the DOM holds a handler attribute, a javascript:, vbscript:
or data: address, or an element that runs, loads or restyles (script, iframe, object, embed, form,
base, meta, link, style, SVG, MathML, template...).
"""
import os
import subprocess
import time
import unittest

from browser import Browser, output_folder

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SANITIZE = os.environ.get("TOLVU_SANITIZE", os.path.join(ROOT, "build", "test", "tolvu_sanitize"))
ATTACKS = os.path.join(ROOT, "tests", "gfm", "attacks.txt")

RECORDER = """
window.__calls = [];
const record = function (message) { window.top.__calls.push(String(message)); return true; };
window.alert = window.confirm = window.prompt = window.print = record;
"""

# Everything that should not be in the body after sanitising, as the browser's DOM has it.
DOM_PROBLEMS = r"""
const found = [];
const forbidden = ['script', 'iframe', 'object', 'embed', 'form', 'base', 'meta', 'link', 'style', 'frame',
                   'frameset', 'template', 'svg', 'math', 'textarea', 'select', 'noscript', 'applet', 'param'];
const urls = ['href', 'src', 'cite', 'action', 'formaction', 'srcset', 'poster', 'background', 'xlink:href',
              'data', 'ping'];
for (const element of document.body.querySelectorAll('*')) {
  const where = element.closest('[id^=case-]');
  const label = (where ? where.id : 'page') + ': ';
  if (element.namespaceURI !== 'http://www.w3.org/1999/xhtml') found.push(label + 'foreign ' + element.localName);
  if (forbidden.includes(element.localName)) found.push(label + 'element ' + element.localName);
  if (element.shadowRoot) found.push(label + 'shadow root');
  for (const attribute of element.attributes) {
    if (attribute.name.startsWith('on')) found.push(label + 'handler ' + attribute.name);
    if (attribute.name === 'style') found.push(label + 'style attribute');
    const value = attribute.value.replace(/[\t\n\r]/g, '');
    if (urls.includes(attribute.name) && /(^|[\s,])(javascript|vbscript|data):/i.test(value))
      found.push(label + 'address ' + attribute.name + '=' + attribute.value);
  }
}
for (const link of document.querySelectorAll('a[href]'))
  if (!['http:', 'https:', 'mailto:', 'file:'].includes(link.protocol)) found.push('link to ' + link.href);
for (const image of document.querySelectorAll('img[src]'))
  if (!/^(https?|file):/.test(image.src)) found.push('image from ' + image.src);
return found;
"""


def attack_inputs():
    with open(ATTACKS, encoding="utf-8") as table:
        return [line.rstrip("\n") for line in table
                if line.strip() and not line.startswith("# ") and not line.startswith("=> ")]


def sanitise(inputs):
    result = subprocess.run([SANITIZE, "--lines"], input="\n".join(inputs) + "\n", capture_output=True,
                            text=True, check=True, timeout=60)
    outputs = result.stdout.split("\n")[:-1]
    assert len(outputs) == len(inputs), (len(outputs), len(inputs))
    return outputs


def page(cases):
    body = "".join('<div id="case-%d">%s</div>\n' % (index, case) for index, case in cases)
    return '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>sanitised</title></head>\n<body>\n%s</body></html>\n' % body


class AttacksInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = output_folder()
        cls.inputs = attack_inputs()
        cls.outputs = sanitise(cls.inputs)
        cls.browser = Browser()
        cls.browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORDER})

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def load(self, name, cases):
        path = os.path.join(self.out, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(page(cases))
        self.browser.open(path)
        time.sleep(0.5)  # image errors, focus and toggle events, meta refreshes
        return {"calls": self.browser.script("return window.__calls"),
                "title": self.browser.script("return document.title"),
                "problems": self.browser.script(DOM_PROBLEMS),
                "location": self.browser.script("return location.href")}

    def test_the_harness_sees_a_payload_run(self):
        seen = self.load("sanitizer-control.html",
                         [(0, '<img src="x" onerror="alert(1)">'), (1, '<a href="javascript:alert(1)">a</a>')])
        self.assertEqual(seen["calls"], ["1"])
        self.assertTrue(any("handler onerror" in problem for problem in seen["problems"]))
        self.assertTrue(any("javascript:" in problem for problem in seen["problems"]))

    def test_no_sanitised_attack_runs_or_leaves_a_way_in(self):
        self.assertGreaterEqual(len(self.inputs), 70)
        path_name = "sanitizer-attacks.html"
        seen = self.load(path_name, list(enumerate(self.outputs)))
        self.assertTrue(seen["location"].endswith(path_name), seen["location"])
        self.assertEqual(seen["title"], "sanitised")
        self.assertEqual(seen["problems"], [])
        if seen["calls"]:
            # Name the culprits: each case alone.
            culprits = [self.inputs[index] for index, case in enumerate(self.outputs)
                        if self.load("sanitizer-case.html", [(index, case)])["calls"]]
            self.fail("payloads ran: %s" % culprits)
        # Each case's markup is closed within it: no case reaches into the next.
        self.assertEqual(self.browser.script("return document.querySelectorAll('body > [id^=case-]').length"),
                         len(self.outputs))


if __name__ == "__main__":
    unittest.main()
