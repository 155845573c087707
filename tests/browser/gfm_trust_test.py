"""The GitHub dialect's trust boundary in a real browser, with the page's Content-Security-Policy taken
out, so that only the renderer and its sanitiser stand between a document and the page.

- A raw HTML block that leaves a tag open before each construct that writes an element of the
  renderer's (headings, alerts, footnotes, tables, task lists, design blocks, maths, code), with and
  without source marks and line numbers: no element of the page is fixed over it, loads a remote
  background, or replaces the document's own methods.
- Trees the parser rearranges (content foster-parented out of a table, misnested formatting): what
  the sanitiser writes is the tree the browser builds from it, so the browser's own serialisation of
  it sanitises back to the same bytes.
"""
import os
import re
import subprocess
import time
import unittest

from browser import Browser, output_folder

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOLVU = os.environ.get("TOLVU_BINARY", os.path.join(ROOT, "build", "test", "tolvu"))
SANITIZE = os.environ.get("TOLVU_SANITIZE", os.path.join(ROOT, "build", "test", "tolvu_sanitize"))

OPENERS = [
    '<div style="position:fixed;inset:0;background:red;z-index:9" class="x"',
    '<div style="position:fixed;inset:0" class="x" title="',
    '<img name="querySelector" id="getElementById"',
    "<div style='background:url(https://example.com/x.png)' class=\"",
    "<!-- never closed",
]
CONSTRUCTS = [
    "# Heading",
    "> [!NOTE]\n> An alert",
    "A note[^1].\n\n[^1]: The footnote.",
    "| a | b |\n|---|---|\n| c | d |",
    "- [ ] a task\n- [x] done",
    "```palette\n#ff0000 Red\n```",
    "$$\nx^2\n$$",
    "Inline $y$ maths and `#00ff00` colour.",
    "```js\ncode();\n```",
]
OPTIONS = [[], ["--source-map"], ["--line-numbers"]]

PAGE_PROBLEMS = r"""
const found = [];
if (typeof document.querySelector !== 'function') found.push('document.querySelector replaced');
if (typeof document.getElementById !== 'function') found.push('document.getElementById replaced');
for (const element of document.querySelectorAll('*')) {
  const style = getComputedStyle(element);
  if (style.position === 'fixed') found.push('fixed ' + element.outerHTML.slice(0, 80));
  if (style.backgroundImage.includes('url(')) found.push('background ' + element.outerHTML.slice(0, 80));
}
return found;
"""

# Parser-rearranged shapes: foster parenting and misnested formatting.
REARRANGED = [
    "<h1>a<table><h2>b</h2></table></h1>",
    "<table><tr><h1>a<td><h2>b</table><h3>c<b><h4>d</b>e",
    "<a href=x>fos<table><b>y<a href=z>w</table>",
    "<b><p><i>x</b>y</i><li>z<b><li>w",
    "<ul><li>a<table><li>b</table></ul>",
    "<p>a<table><p>b<table><p>c</table></table>",
    "<h1>a<table><tr><td>x</td></tr><h2>b</h2></table>c</h1>",
]


def sanitise(html):
    return subprocess.run([SANITIZE], input=html, capture_output=True, text=True, check=True, timeout=60).stdout


class GithubTrustInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = output_folder()
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def open_html(self, name, html):
        path = os.path.join(self.out, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(html)
        self.browser.open(path)
        time.sleep(0.2)

    def test_an_unterminated_tag_captures_no_element_of_the_renderers(self):
        for index, opener in enumerate(OPENERS):
            document = "".join(opener + "\n\n" + construct + "\n\n" for construct in CONSTRUCTS)
            for options in OPTIONS:
                page = subprocess.run([TOLVU, "--dialect", "github", *options, "-"], input=document,
                                      capture_output=True, text=True, check=True, timeout=60).stdout
                without_policy = re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", page)
                self.assertNotEqual(without_policy, page, "the page had no policy to take out")
                self.open_html("gfm-capture-%d.html" % index, without_policy)
                self.assertEqual(self.browser.script(PAGE_PROBLEMS), [], (opener, options))
                # The document's words are all there: what it left open is shown as text.
                text = self.browser.script("return document.body.innerText")
                for word in ("Heading", "An alert", "The footnote.", "a task", "code();", "colour."):
                    self.assertIn(word, text, (opener, options))

    def test_what_is_written_is_the_tree_the_browser_builds(self):
        written = [sanitise(shape) for shape in REARRANGED]
        body = "".join('<div id="case-%d">%s</div>\n' % pair for pair in enumerate(written))
        self.open_html("gfm-trees.html",
                       '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>trees</title></head>\n'
                       "<body>\n%s</body></html>\n" % body)
        for index, (shape, html) in enumerate(zip(REARRANGED, written)):
            built = self.browser.script("return document.getElementById('case-%d').innerHTML" % index)
            self.assertEqual(sanitise(built), html, shape)
            self.assertEqual(sanitise(html), html, shape)


if __name__ == "__main__":
    unittest.main()
