// GitHub's reference examples of its Markdown (cmark-gfm's test/spec.txt and test/extensions.txt,
// in tests/gfm/reference/ as commonmark.txt and extensions.txt, with their licence), run against
// the GitHub dialect with every extension on.
// Every example without raw HTML must give the reference's document structure: the same HTML
// once the attributes that only decorate (ids, classes, data and aria attributes, the targets of
// footnote links) are set aside. The examples left out are listed below, each with its reason.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "gfm/render.h"

using namespace tolvu;

namespace {

struct ReferenceExample {
  std::string name;  // file and line of the opening fence
  std::string input;
  std::string expected;
};

void PrintTo(const ReferenceExample& example, std::ostream* out) { *out << example.name; }

// The examples write a tab as "→".
std::string withTabs(std::string text) {
  for (std::size_t at = 0; (at = text.find("\xE2\x86\x92", at)) != std::string::npos;) text.replace(at, 3, "\t");
  return text;
}

std::vector<ReferenceExample> loadExamples(const std::string& file) {
  const std::string fence(32, '`');
  std::vector<ReferenceExample> examples;
  std::ifstream in(std::filesystem::path(TOLVU_TEST_DATA) / "gfm" / "reference" / file, std::ios::binary);
  std::string line;
  int number = 0;
  enum { prose, input, output } state = prose;
  ReferenceExample current;
  while (std::getline(in, line)) {
    ++number;
    if (state == prose) {
      if (line.rfind(fence + " example", 0) != 0) continue;
      current = ReferenceExample{};
      current.name = file.substr(0, file.find('.')) + "_" + std::to_string(number);
      state = input;
    } else if (state == input) {
      if (line == ".") state = output;
      else current.input += line + "\n";
    } else if (line == fence) {
      current.input = withTabs(current.input);
      current.expected = withTabs(current.expected);
      examples.push_back(current);
      state = prose;
    } else {
      current.expected += line + "\n";
    }
  }
  return examples;
}

std::vector<ReferenceExample> allExamples() {
  auto examples = loadExamples("commonmark.txt");
  const auto extensions = loadExamples("extensions.txt");
  examples.insert(examples.end(), extensions.begin(), extensions.end());
  return examples;
}

// Examples left out, by the line of their opening fence, and why.
const std::map<std::string, std::string>& leftOut() {
  static const std::map<std::string, std::string> reasons = {
      // The autolink extension, which GitHub runs, links these bare addresses; the core examples
      // expect them as text.
      {"commonmark_9096", "autolink extension"},
      {"commonmark_9143", "autolink extension"},
      {"commonmark_9159", "autolink extension"},
      {"commonmark_9180", "autolink extension"},
      {"commonmark_9187", "autolink extension"},
      // GitHub links only http, https and mailto addresses and relative ones; these schemes (and
      // what reads as one) are written as empty addresses.
      {"commonmark_7944", "URL policy"},
      {"commonmark_9045", "URL policy"},
      {"commonmark_9066", "URL policy"},
      {"commonmark_9073", "URL policy"},
      {"commonmark_9087", "URL policy"},
      {"commonmark_9302", "URL policy"},
  };
  return reasons;
}

// Whether cmark-gfm finds raw HTML (blocks or inline) in the input: such examples depend on the
// sanitiser, which has tests of its own.
bool holdsRawHtml(const std::string& input) {
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_FOOTNOTES),
                                                                     cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"})
    cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(name));
  cmark_parser_feed(parser.get(), input.data(), input.size());
  cmark_node* root = cmark_parser_finish(parser.get());
  bool found = false;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    const cmark_node_type type = cmark_node_get_type(cmark_iter_get_node(iter));
    found = found || type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE;
  }
  cmark_iter_free(iter);
  cmark_node_free(root);
  return found;
}

// The HTML without decorating attributes, headings' links to themselves and the footnotes' hidden
// label, footnote link targets
// made alike, each tag's attributes in one order and void elements without their " /".
std::string structure(const std::string& html) {
  static const std::regex anchor(R"re(<a class="anchor" href="#[^"]*" aria-label="[^"]*"></a>)re");
  static const std::regex footnoteLabel(R"re(<h2 id="footnote-label" class="sr-only">Footnotes</h2>\n)re");
  static const std::regex decoration(R"re( (id|class|dir|tabindex|aria-label|data-[a-z-]+)(="[^"]*")?)re");
  static const std::regex footnoteTarget(R"re(href="#fn[^"]*")re");
  static const std::regex tag(R"re(<([a-z][a-z0-9]*)((?: [a-z-]+(?:="[^"]*")?)*) ?/?>)re");
  static const std::regex attribute(R"re( [a-z-]+(?:="[^"]*")?)re");
  const std::string plain = std::regex_replace(
      std::regex_replace(std::regex_replace(std::regex_replace(html, anchor, ""), footnoteLabel, ""), decoration, ""),
      footnoteTarget, "href=\"#fn\"");
  std::string out;
  auto last = plain.cbegin();
  for (std::sregex_iterator it(plain.begin(), plain.end(), tag), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    std::vector<std::string> attributes;
    const std::string list = (*it)[2].str();
    for (std::sregex_iterator a(list.begin(), list.end(), attribute); a != end; ++a) attributes.push_back(a->str());
    std::sort(attributes.begin(), attributes.end());
    out += "<" + (*it)[1].str();
    for (const std::string& each : attributes) out += each;
    out += ">";
    last = (*it)[0].second;
  }
  out.append(last, plain.cend());
  return out;
}

class GithubReference : public testing::TestWithParam<ReferenceExample> {};

TEST_P(GithubReference, GivesTheReferenceStructure) {
  const ReferenceExample& example = GetParam();
  if (leftOut().contains(example.name)) GTEST_SKIP() << leftOut().at(example.name);
  if (example.expected == "<IGNORE>\n") GTEST_SKIP() << "the reference gives no output";
  if (holdsRawHtml(example.input)) GTEST_SKIP() << "raw HTML: the sanitiser's";
  EXPECT_EQ(structure(gfm::renderBody(example.input)), structure(example.expected))
      << example.name << "\n--- input ---\n"
      << example.input;
}

INSTANTIATE_TEST_SUITE_P(Reference, GithubReference, testing::ValuesIn(allExamples()),
                         [](const testing::TestParamInfo<ReferenceExample>& param) { return param.param.name; });

TEST(GithubReferenceFiles, AreAllRead) {
  // 673 examples in commonmark.txt and 28 in extensions.txt: a loader that stops early fails here.
  EXPECT_EQ(allExamples().size(), 701u);
}

}  // namespace
