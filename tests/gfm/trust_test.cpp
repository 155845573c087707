// The GitHub dialect on files from anywhere: raw HTML can neither hide the rest of the document
// nor take over an element of the renderer's, and links follow one rule wherever they come from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../gfm/html_safety.h"
#include "gfm/raw_html.h"
#include "gfm/render.h"

using namespace tolvu;

namespace {

bool holds(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// Every attribute of every element of `html` as a browser parses it, "name=value" each.
std::vector<std::string> attributesOf(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::vector<std::string> found;
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    for (unsigned k = 0; k < node->v.element.attributes.length; ++k) {
      const auto* attribute = static_cast<const GumboAttribute*>(node->v.element.attributes.data[k]);
      found.push_back(std::string(attribute->name) + "=" + attribute->value);
    }
    for (unsigned k = 0; k < node->v.element.children.length; ++k)
      stack.push_back(static_cast<const GumboNode*>(node->v.element.children.data[k]));
  }
  gumbo_destroy_output(&options, output);
  return found;
}

TEST(RawHtml, EachPieceEndsWhereTheTokenizerReadsText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Complete markup is left as it is.
      {"<div class=\"a\">x</div>", "<div class=\"a\">x</div>"},
      {"<a title='>' href=x>y</a>", "<a title='>' href=x>y</a>"},
      {"<!-- a -- b --> <!--> <!---> <? p > <!DOCTYPE html> </> x",
       "<!-- a -- b --> <!--> <!---> <? p > <!DOCTYPE html> </> x"},
      {"a < b and <3", "a < b and <3"},
      // What the piece leaves open is its text, from its `<` on.
      {"<div style=\"position:fixed\" class=\"x\"\n", "&lt;div style=&quot;position:fixed&quot; class=&quot;x&quot;\n"},
      {"<p>a</p><img alt=\"b>", "<p>a</p>&lt;img alt=&quot;b&gt;"},
      {"<img a\"b=c d='>'>", "<img a\"b=c d='>'>"},  // a quote opens a value only after `=`
      {"<img a=b\"c d=\">", "&lt;img a=b&quot;c d=&quot;&gt;"},
      {"x <!-- never closed", "x &lt;!-- never closed"},
      {"<!-- a --!> b <!-- c -", "<!-- a --!> b &lt;!-- c -"},
      {"<! bogus", "&lt;! bogus"},
      {"</", "&lt;/"},
      {"x <", "x &lt;"},
      // Raw text, as GitHub's tag filter writes it; a list box that is not closed in the piece.
      {"<script>a()</script>", "&lt;script>a()&lt;/script>"},
      {"<TextArea x=1><STYLE/>", "&lt;TextArea x=1>&lt;STYLE/>"},
      {"<scripts><titles>", "<scripts><titles>"},
      {"<select><option>a</option></select>", "<select><option>a</option></select>"},
      {"pick <select> here", "pick &lt;select> here"},
      {"<svg><![CDATA[ x ]]></svg>", "<svg>&lt;![CDATA[ x ]]></svg>"},
      {"an <svg> icon, <MATH>", "an &lt;svg> icon, &lt;MATH>"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(gfm::closedRawHtml(input), expected) << input;
}

// Tag names that a person writes in prose: the rest of the document is still there.
TEST(GithubTrust, TagNamesInProseHideNothing) {
  for (const std::string name :
       {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext", "template",
        "select", "noscript", "svg", "math", "form", "object", "option"}) {
    for (const std::string& document :
         {"- fix: crash in <" + name + "> handling\n- second item\n\n# Later heading\n\nlast words\n",
          "A <" + name +
              "> in a paragraph.\n\n> quoted words\n\n| a | b |\n|---|---|\n| cell | words |\n\nlast words\n",
          "<" + name + ">\n\nlast words\n\n## Later heading\n"}) {
      const std::string html = gfm::renderBody(document);
      EXPECT_TRUE(holds(html, "last words")) << document << "\n" << html;
      // A block that starts with <script> or <style> runs to their end tag, as in GitHub's
      // parser: the rest is its text.
      if (holds(document, "Later heading") && !(document.starts_with("<script") || document.starts_with("<style"))) {
        EXPECT_TRUE(holds(html, "Later heading</h")) << document << "\n" << html;
      }
      if (holds(document, "cell")) {
        EXPECT_TRUE(holds(html, "<td>words</td>")) << document << "\n" << html;
      }
      EXPECT_EQ(html_safety::bodyProblems(html), std::vector<std::string>{}) << document;
    }
  }
}

// An unterminated tag in a raw HTML block before each construct that writes an element of the
// renderer's: none of them carries the document's attributes, and what the document wrote is
// shown as text.
TEST(GithubTrust, AnUnterminatedTagCapturesNothing) {
  const std::vector<std::string> openers = {
      "<div style=\"position:fixed;inset:0;background:red;z-index:9\" class=\"x\"",
      "<a href=\"https://example.com/\" style=\"position:fixed;inset:0\"",
      "<img name=\"querySelector\" id=\"getElementById\"",
      "<div style='background:url(https://example.com/x.png)' title=\"",
      "<div <!--",
      "<!-- never closed",
  };
  const std::vector<std::string> constructs = {
      "# Heading\n",
      "> [!NOTE]\n> An alert\n",
      "A note[^1].\n\n[^1]: The footnote.\n",
      "| a | b |\n|---|---|\n| c | d |\n",
      "- [ ] a task\n- [x] done\n",
      "```palette\n#ff0000 Red\n```\n",
      "$$\nx^2\n$$\n",
      "Inline $y$ maths and `#00ff00` colour.\n",
      "```js\ncode();\n```\n",
  };
  for (const std::string& opener : openers) {
    for (const std::string& construct : constructs) {
      for (const gfm::RenderOptions options :
           {gfm::RenderOptions{}, gfm::RenderOptions{.sourceMap = true}, gfm::RenderOptions{.lineNumbers = true}}) {
        const std::string document = opener + "\n\n" + construct;
        const std::string html = gfm::renderBody(document, options);
        const std::string context = document + "\n--- body ---\n" + html;
        for (const std::string& attribute : attributesOf(html)) {
          if (attribute.starts_with("href=") || attribute.starts_with("data-src=")) continue;
          EXPECT_FALSE(holds(attribute, "position:fixed") || holds(attribute, "url(") ||
                       holds(attribute, "querySelector") || holds(attribute, "getElementById") ||
                       holds(attribute, "example.com"))
              << attribute << "\n"
              << context;
        }
        // The document's text is shown as it was written.
        EXPECT_TRUE(holds(html, "&lt;")) << context;
      }
    }
  }
}

// GitHub's schemes for every address: the same whether or not the document holds raw HTML, and
// in design-block labels too.
TEST(GithubTrust, OneAddressRuleForEveryLink) {
  for (const std::string extra : {"", "\n\n<b>raw</b>\n"}) {
    const auto body = [&](const std::string& markdown) { return gfm::renderBody(markdown + extra); };
    EXPECT_TRUE(holds(body("[x](smb://host/share)"), "<a href=\"\">x</a>")) << extra;
    EXPECT_TRUE(holds(body("[x](custom:thing)"), "<a href=\"\">x</a>")) << extra;
    EXPECT_TRUE(holds(body("[x](javascript:alert(1))"), "<a href=\"\">x</a>")) << extra;
    EXPECT_TRUE(holds(body("![i](file:///etc/passwd)"), "<img src=\"\" alt=\"i\" />")) << extra;
    EXPECT_TRUE(holds(body("[x](https://a.example/p)"), "<a href=\"https://a.example/p\">x</a>")) << extra;
    EXPECT_TRUE(holds(body("[x](mailto:a@b.example)"), "<a href=\"mailto:a@b.example\">x</a>")) << extra;
    EXPECT_TRUE(holds(body("[x](docs/a.md#part)"), "<a href=\"docs/a.md#part\">x</a>")) << extra;
    EXPECT_TRUE(holds(body("[x](#part)"), "<a href=\"#part\">x</a>")) << extra;
    // A design block's label is the renderer's own markup, but its links are the document's.
    const std::string palette = body("```palette\n#ff0000 [Red](file:///etc/passwd) ![i](smb://h/x.png)\n```\n");
    EXPECT_FALSE(holds(palette, "file:")) << palette;
    EXPECT_FALSE(holds(palette, "smb:")) << palette;
    const std::string good = body("```palette\n#ff0000 [Red](https://a.example/)\n```\n");
    EXPECT_TRUE(holds(good, "href=\"https://a.example/\"")) << good;
  }
}

}  // namespace

namespace {

// Display maths that starts outside a quote and reads on into one ends where its container does,
// and none starts inside a raw HTML block: the rest of the document stays.
TEST(GithubTrust, DisplayMathsEndsWithItsContainer) {
  for (const std::string document :
       {"$$\n> a $$\n\nafter words\n", "> $$\n> x\nafter words\n\n# Heading\n", "$$\nx\n> quoted\n\n# Heading\n",
        // Nor does it start inside a raw HTML block, whose lines the parser reads as HTML.
        "<div>\n$$\nafter words\n\n# Heading\n", "<!-- a\n$$\n-->\nafter words\n\n# Heading\n",
        // Nor four spaces into a paragraph's line, where its fence would be none.
        "after words\n     $$\nx\n\n# Heading\n"}) {
    const std::string html = gfm::renderBody(document);
    EXPECT_TRUE(holds(html, "after words") || holds(html, "quoted")) << document << "\n" << html;
    if (holds(document, "# Heading")) {
      EXPECT_TRUE(holds(html, "Heading</h1>")) << document << "\n" << html;
    }
  }
}

}  // namespace
