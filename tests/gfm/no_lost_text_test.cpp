// The GitHub dialect shows all of a document's text, whatever raw HTML it holds: an element the
// document opens and never closes, a tag or comment it leaves unterminated, or a tag name written
// as a word ("crash in <script> handling") may change the block it is in, never the blocks after
// it. Documents of unique word tokens (w0001, w0002...) are rendered and every token is looked for
// in the text a browser's parse of the body holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gfm/html_shape.h"
#include "tolvu/tolvu.h"

namespace {

std::string githubBody(std::string_view markdown) {
  std::string html;
  const int status = tolvu_render_html(
      markdown.data(), markdown.size(), TOLVU_FLAG_GITHUB | TOLVU_FLAG_BODY,
      [](const char* data, size_t size, void* out) { static_cast<std::string*>(out)->append(data, size); }, &html);
  EXPECT_EQ(status, TOLVU_OK);
  return html;
}

// Whether `text` holds the token `word` (not as the start of a longer one).
bool holdsWord(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    const bool digitBefore = at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9';
    if (!digitBefore && (end == text.size() || text[end] < '0' || text[end] > '9')) return true;
  }
  return false;
}

// The text of every hN element of a body's parse, by level.
std::array<std::vector<std::string>, 7> headingTexts(std::string_view html) {
  std::array<std::vector<std::string>, 7> headings;
  GumboOutput* output = html_shape::parseFragment(html);
  std::vector<const GumboNode*> pending{output->root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = node->v.element.tag;
    if (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6)
      headings[tag - GUMBO_TAG_H1 + 1].push_back(html_shape::textOf(*node));
    for (unsigned k = 0; k < node->v.element.children.length; ++k)
      pending.push_back(static_cast<const GumboNode*>(node->v.element.children.data[k]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return headings;
}

// Names a browser treats apart (raw text, templates, forms, foreign content...), written as words.
constexpr std::array<std::string_view, 16> kTroublesomeTags{
    "script",    "style",    "textarea", "title",    "xmp", "iframe", "noembed", "noframes",
    "plaintext", "template", "select",   "noscript", "svg", "math",   "form",    "object"};

// ---- Generated documents ----

struct Word {
  std::string token;
  bool required;          // false: after an element of a troublesome name in its own block
  std::size_t rawBefore;  // how much of the document's raw HTML comes before it
};

struct Heading {
  std::string token;  // its first word
  int level;
};

// A document of paragraphs, headings, lists, tables, quotes and alerts, with raw HTML sprinkled in.
// Only the raw HTML that comes before a word in its own block may hide it.
class DocumentMaker {
 public:
  explicit DocumentMaker(std::uint32_t seed) : random_(seed) {}

  std::string make() {
    std::string document;
    const int blocks = 4 + static_cast<int>(below(6));
    for (int k = 0; k < blocks; ++k) {
      document += block();
      document += "\n";
    }
    return document;
  }

  const std::vector<Word>& words() const { return words_; }
  const std::vector<std::string>& raw() const { return raw_; }
  const std::vector<Heading>& headings() const { return headings_; }

 private:
  // std::mt19937's output is the same everywhere; the distributions' is not.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  std::string word() {
    char token[16];
    std::snprintf(token, sizeof token, "w%04d", ++count_);
    words_.push_back({token, !hiding_, raw_.size()});
    return token;
  }

  // Some words with raw HTML among them, for a paragraph's line, a heading, a list item or a table
  // cell; `blockStart` when a block may start where the line does.
  std::string line(bool blockStart) {
    std::string text;
    const int length = 2 + static_cast<int>(below(5));
    for (int k = 0; k < length; ++k) {
      if (k > 0) text += ' ';
      if (below(6) == 0) {
        const std::string html = inlineHtml(blockStart && k == 0);
        // A <div> first makes the rest of the block raw HTML, where a comment is one.
        rawBlock_ = rawBlock_ || (blockStart && k == 0 && html == "<div>");
        text += html + ' ';
      }
      text += word();
    }
    return text;
  }

  // Where a block may start, no comment: there it opens a raw HTML block that runs to the end of
  // the document.
  std::string inlineHtml(bool blockStart) {
    static constexpr std::array<std::string_view, 6> kClosed{"b", "kbd", "sub", "i", "em", "code"};
    static constexpr std::array<std::string_view, 5> kOpened{"<b>", "<i>", "<span>", "<a href=\"https://example.org\">",
                                                             "<div>"};
    switch (below(10)) {
      case 0:
      case 1:
      case 2: {
        const std::string_view name = kClosed[below(kClosed.size())];
        const std::string open = "<" + std::string(name) + ">";
        raw_.push_back(open);
        return open + word() + "</" + std::string(name) + ">";
      }
      case 3:
      case 4:
      case 5: raw_.emplace_back(kOpened[below(kOpened.size())]); return raw_.back();
      case 6:
      case 7:
        if (blockStart) return "";
        raw_.emplace_back("<!-- ");  // not closed: text to the Markdown parser, unless the block is raw
        hiding_ = hiding_ || rawBlock_;
        return raw_.back();
      default:
        // A troublesome name as a word: what follows in this block may go with it.
        raw_.push_back("<" + std::string(kTroublesomeTags[below(kTroublesomeTags.size())]) + ">");
        hiding_ = true;
        return raw_.back();
    }
  }

  // Raw HTML blocks that leave something open for the blocks after them.
  std::string rawBlock() {
    static constexpr std::array<std::string_view, 7> kUnterminated{"<div style=\"position:fixed\" class=\"x\"",
                                                                   "<p align=\"center\"",
                                                                   "<details open",
                                                                   "<table border=\"1\"",
                                                                   "<section title=\"unclosed",
                                                                   "<h2 id='x",
                                                                   "<div\n  class=\"y\""};
    switch (below(4)) {
      case 0: raw_.emplace_back(kUnterminated[below(kUnterminated.size())]); return raw_.back() + "\n";
      case 1: {
        raw_.emplace_back("<div> <!-- ");
        hiding_ = true;  // the comment's own words
        std::string block = raw_.back() + word() + " " + word() + "\n";
        hiding_ = false;
        return block;
      }
      case 2: raw_.emplace_back("<details>"); return "<details>\n<summary>" + word() + "</summary>\n";
      default: raw_.emplace_back("<table><tr><td>"); return "<table><tr><td>" + word() + "\n";
    }
  }

  std::string block() {
    hiding_ = rawBlock_ = false;
    std::string text;
    switch (below(9)) {
      case 0:
      case 1: {
        const int lines = 1 + static_cast<int>(below(3));
        for (int k = 0; k < lines; ++k) text += line(true) + "\n";
        break;
      }
      case 2: {
        const int level = 1 + static_cast<int>(below(3));
        text = std::string(static_cast<std::size_t>(level), '#') + " ";
        const std::string first = word();
        headings_.push_back({first, level});
        text += first + " " + line(false) + "\n";
        break;
      }
      case 3:
      case 4: {
        const bool ordered = below(2) == 0;
        const int items = 2 + static_cast<int>(below(3));
        for (int k = 0; k < items; ++k) {
          hiding_ = rawBlock_ = false;
          text += (ordered ? std::to_string(k + 1) + ". " : std::string("- ")) + line(true) + "\n";
        }
        break;
      }
      case 5: {
        const int columns = 2 + static_cast<int>(below(2)), rows = 1 + static_cast<int>(below(3));
        for (int row = -1; row <= rows; ++row) {
          text += "|";
          for (int column = 0; column < columns; ++column) {
            hiding_ = false;
            text += row == 0 ? std::string("---|") : " " + line(false) + " |";
          }
          text += "\n";
        }
        break;
      }
      case 6:
      case 7: {
        if (below(2) == 0) text = std::string("> [!") + (below(2) == 0 ? "NOTE" : "WARNING") + "]\n";
        const int lines = 1 + static_cast<int>(below(2));
        for (int k = 0; k < lines; ++k) text += "> " + line(true) + "\n";
        break;
      }
      default: text = rawBlock(); break;
    }
    hiding_ = rawBlock_ = false;
    return text;
  }

  std::mt19937 random_;
  int count_ = 0;
  bool hiding_ = false;
  bool rawBlock_ = false;         // the block being made has turned into raw HTML
  std::vector<std::string> raw_;  // the raw HTML written, in order
  std::vector<Word> words_;
  std::vector<Heading> headings_;
};

TEST(GithubNoLostText, GeneratedDocumentsShowEveryWord) {
  constexpr int kDocuments = 300;
  int failing = 0;
  for (std::uint32_t seed = 1; seed <= kDocuments; ++seed) {
    DocumentMaker maker(seed);
    const std::string document = maker.make();
    const std::string body = githubBody(document);
    const std::string text = html_shape::pageText(body);
    std::vector<const Word*> lost;
    for (const Word& word : maker.words())
      if (word.required && !holdsWord(text, word.token)) lost.push_back(&word);
    std::vector<std::string> lostHeadings;
    const auto headings = headingTexts(body);
    for (const Heading& heading : maker.headings()) {
      const auto& level = headings[static_cast<std::size_t>(heading.level)];
      if (std::none_of(level.begin(), level.end(), [&](const std::string& h) { return holdsWord(h, heading.token); }))
        lostHeadings.push_back(heading.token);
    }
    const auto unclosed = html_shape::unclosedMarkup(body);
    if (lost.empty() && lostHeadings.empty() && !unclosed) continue;
    if (++failing > 5) continue;  // the first few show what the rest say
    std::string report = "document " + std::to_string(seed) + ":";
    if (!lost.empty()) {
      report += " " + std::to_string(lost.size()) + " of " + std::to_string(maker.words().size()) +
                " words lost, the first " + lost.front()->token + ", after the raw HTML";
      for (std::size_t k = 0; k < lost.front()->rawBefore; ++k) report += " " + maker.raw()[k];
    }
    for (const std::string& heading : lostHeadings) report += "\n  the heading " + heading + " is no longer one";
    if (unclosed) report += "\n  markup left open: " + *unclosed;
    ADD_FAILURE() << report << "\n--- document ---\n" << document;
  }
  EXPECT_EQ(failing, 0) << "of " << kDocuments << " documents";
}

// ---- Each troublesome name, in each place ----

enum class Place { paragraph, listItem, blockStart };

struct TroublesomeCase {
  std::string_view tag;
  Place place;
};

void PrintTo(const TroublesomeCase& c, std::ostream* out) { *out << c.tag; }

std::vector<TroublesomeCase> troublesomeCases() {
  std::vector<TroublesomeCase> cases;
  for (const std::string_view tag : kTroublesomeTags)
    for (const Place place : {Place::paragraph, Place::listItem, Place::blockStart}) cases.push_back({tag, place});
  return cases;
}

class GithubTagAsWord : public testing::TestWithParam<TroublesomeCase> {};

// The blocks after the one that holds the name keep their text: the next list item, the next
// paragraph and the heading after it.
TEST_P(GithubTagAsWord, LeavesTheTextAfterIt) {
  const std::string tag = "<" + std::string(GetParam().tag) + ">";
  std::string document;
  std::vector<std::string> after{"w9002", "w9003"};
  switch (GetParam().place) {
    case Place::paragraph: document = "w9000 crash in " + tag + " handling\n"; break;
    case Place::listItem:
      document = "- fix: crash in " + tag + " handling\n- w9001 second item\n";
      after.insert(after.begin(), "w9001");
      break;
    case Place::blockStart: document = tag + "\nw9000 in the block\n"; break;
  }
  document += "\nw9002 following paragraph\n\n# w9003 heading after it\n";
  const std::string body = githubBody(document);
  const std::string text = html_shape::pageText(body);
  for (const std::string& word : after)
    EXPECT_TRUE(holdsWord(text, word)) << word << " is lost\n--- document ---\n"
                                       << document << "--- body ---\n"
                                       << body;
}

INSTANTIATE_TEST_SUITE_P(Troublesome, GithubTagAsWord, testing::ValuesIn(troublesomeCases()),
                         [](const testing::TestParamInfo<TroublesomeCase>& param) {
                           const Place place = param.param.place;
                           return std::string(param.param.tag) + (place == Place::paragraph  ? "_InAParagraph"
                                                                  : place == Place::listItem ? "_InAListItem"
                                                                                             : "_AtABlockStart");
                         });

// A start tag left unterminated before a blank line ends with its raw block: the heading after it
// stays a heading and keeps its text, and nothing of the renderer's is read as its attributes.
TEST(GithubNoLostText, UnterminatedTagsEndWithTheirBlock) {
  for (const std::string_view opening :
       {"<div style=\"position:fixed\" class=\"x\"", "<div title=\"unclosed", "<p align='center", "<table border=1"}) {
    for (const char* options : {"", "with source marks"}) {
      const std::string document = std::string(opening) + "\n\n# w9000 heading\n\nw9001 paragraph\n";
      std::string body;
      const unsigned flags =
          TOLVU_FLAG_GITHUB | TOLVU_FLAG_BODY | (*options ? TOLVU_FLAG_SOURCE_MAP | TOLVU_FLAG_LINE_NUMBERS : 0u);
      tolvu_render_html(
          document.data(), document.size(), flags,
          [](const char* data, size_t size, void* out) { static_cast<std::string*>(out)->append(data, size); }, &body);
      const auto headings = headingTexts(body);
      EXPECT_TRUE(std::any_of(headings[1].begin(), headings[1].end(),
                              [](const std::string& h) { return holdsWord(h, "w9000"); }))
          << opening << " " << options << ": the heading is lost\n"
          << body;
      EXPECT_TRUE(holdsWord(html_shape::pageText(body), "w9001")) << opening << " " << options << "\n" << body;
      EXPECT_EQ(html_shape::unclosedMarkup(body).value_or(""), "") << opening << " " << options << "\n" << body;
    }
  }
}

}  // namespace
