// The C API as an embedder calls it: plain arguments, a callback for output, a status code.
#include "tolvu/tolvu.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "preview/pipeline.h"
#include "test_support.h"

using namespace tolvu;

namespace {

// What the callback has been given so far: the pieces joined in order, and the size of each, so
// that a test can check the text and also how it was cut up.
struct Collected {
  std::string html;
  std::vector<std::size_t> pieceSizes;
};

// The output callback handed to the library. `userdata` must point to a Collected that outlives
// the render call, and the explicit size keeps any NUL byte in a piece.
void collect(const char* data, size_t size, void* userdata) {
  auto& collected = *static_cast<Collected*>(userdata);
  collected.html.append(data, size);
  collected.pieceSizes.push_back(size);
}

// Status and output travel together, so a test can also look at what a call handed over besides
// how it ended.
struct Result {
  int status;
  Collected out;
};

// Renders through the flags-only entry point. The callback writes into the local `result`, so this
// relies on all output having arrived by the time the call returns.
Result renderHtml(std::string_view text, unsigned flags) {
  Result result{};
  result.status = tolvu_render_html(text.data(), text.size(), flags, collect, &result.out);
  return result;
}

// As renderHtml, but through the options entry point. `options` is passed on as it is, so nullptr
// reaches the library and tests the defaults.
Result renderWith(std::string_view text, const tolvu_page_options* options) {
  Result result{};
  result.status = tolvu_render_page(text.data(), text.size(), options, collect, &result.out);
  return result;
}

// The expected page, made by the C++ pipeline directly rather than through the C API. The title
// goes in as finished HTML, so a caller must write `&amp;` where the C API would be given a plain
// `&`.
std::string pipelinePage(std::string_view text, std::string_view escapedTitle, RenderOptions options = {},
                         const PreviewStyle& style = {}) {
  std::string out;
  renderPage(std::string(text), escapedTitle, options, style, [&out](std::string_view html) { out += html; });
  return out;
}

// Value-initialised first, so the fields not set here (struct_size, title and css) stay zero or
// null, which the library reads as their defaults.
tolvu_page_options optionsOf(unsigned flags, int font, double size, int width, int vision) {
  tolvu_page_options options{};
  options.flags = flags;
  options.font = font;
  options.size = size;
  options.width = width;
  options.vision = vision;
  return options;
}

// Pasted unquoted into a shell command below, so the path must hold nothing the shell would split
// or expand.
const std::string kShowcasePath = std::string(TOLVU_TEST_DATA) + "/../examples/showcase.md";

}  // namespace

// Runs the built program and the library on the same document and compares the bytes. The program
// titles a page after its file while renderHtml has no title to give, so the printed title is
// emptied before the comparison.
TEST(CApi, PageIsTheProgramsPageWithAnEmptyTitle) {
  const std::string text = slurp(kShowcasePath);
  ASSERT_FALSE(text.empty());
  FILE* program = ::popen((std::string(TOLVU_BINARY) + " " + kShowcasePath).c_str(), "r");
  ASSERT_NE(program, nullptr);
  std::string printed;
  char buffer[1 << 16];
  // Reads until the pipe is at its end. Closing it earlier could stop the program part-way through
  // its output and spoil the exit status checked next.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, program)) > 0;) printed.append(buffer, got);
  ASSERT_EQ(WEXITSTATUS(::pclose(program)), 0);
  const std::string titled = "<title>showcase</title>";
  ASSERT_NE(printed.find(titled), std::string::npos);
  // The assertion above must come first: without a match, find gives npos and replace would throw.
  printed.replace(printed.find(titled), titled.size(), "<title></title>");

  const Result page = renderHtml(text, 0);
  EXPECT_EQ(page.status, TOLVU_OK);
  EXPECT_EQ(page.out.html, printed);
  // Handed over in pieces, none of them empty.
  EXPECT_GT(page.out.pieceSizes.size(), 2u);
  for (std::size_t size : page.out.pieceSizes) EXPECT_GT(size, 0u);
}

TEST(CApi, FlagsChooseBodyAndSourceMarks) {
  const std::string text = "# Title\n\nSome *text*\n\n- a\n- b\n";
  const auto body = [&](RenderOptions options) { return u8(renderBody(documentLines(text), options)); };
  const struct {
    unsigned flags;
    std::string expected;
  } cases[] = {
      {TOLVU_FLAG_BODY, body({})},
      {TOLVU_FLAG_BODY | TOLVU_FLAG_SOURCE_MAP, body({true, false})},
      {TOLVU_FLAG_BODY | TOLVU_FLAG_LINE_NUMBERS, body({false, true})},
      {TOLVU_FLAG_BODY | TOLVU_FLAG_SOURCE_MAP | TOLVU_FLAG_LINE_NUMBERS, body({true, true})},
      {TOLVU_FLAG_SOURCE_MAP | TOLVU_FLAG_LINE_NUMBERS, pipelinePage(text, "", {true, true})},
  };
  for (const auto& c : cases) {
    const Result result = renderHtml(text, c.flags);
    EXPECT_EQ(result.status, TOLVU_OK) << c.flags;
    EXPECT_EQ(result.out.html, c.expected) << c.flags;
  }
  EXPECT_NE(renderHtml(text, TOLVU_FLAG_BODY | TOLVU_FLAG_LINE_NUMBERS).out.html.find("data-line=\"0\""),
            std::string::npos);
}

TEST(CApi, GithubFlagChoosesTheGithubDialect) {
  const std::string text = "# Title\n\n[a][r]\n\n[r]: https://example.com\n";
  const RenderOptions github{false, false, Dialect::github};
  EXPECT_EQ(renderHtml(text, TOLVU_FLAG_BODY | TOLVU_FLAG_GITHUB).out.html,
            u8(renderBody(documentLines(text), github)));
  EXPECT_EQ(renderHtml(text, TOLVU_FLAG_GITHUB).out.html, pipelinePage(text, "", github));
  EXPECT_NE(
      renderHtml(text, TOLVU_FLAG_BODY | TOLVU_FLAG_GITHUB).out.html.find("<a href=\"https://example.com\">a</a>"),
      std::string::npos);
}

TEST(CApi, OutlineFlagsChooseTheOutline) {
  const std::string text = "# One\n\n## Two\n";
  const auto outline = [](unsigned flags, const RenderOptions& options, const std::string& markdown) {
    const std::string page = renderHtml(markdown, flags).out.html;
    EXPECT_EQ(page, pipelinePage(markdown, "", options));
    return page.find("<nav class=\"page-outline\"") != std::string::npos;
  };
  EXPECT_FALSE(outline(0, {}, text));
  EXPECT_TRUE(outline(TOLVU_FLAG_OUTLINE, {.outline = Outline::on}, text));
  EXPECT_TRUE(outline(TOLVU_FLAG_GITHUB, {.dialect = Dialect::github}, text + "## Three\n"));
  EXPECT_FALSE(outline(TOLVU_FLAG_GITHUB | TOLVU_FLAG_NO_OUTLINE, {.dialect = Dialect::github, .outline = Outline::off},
                       text + "## Three\n"));
  EXPECT_EQ(renderHtml(text, TOLVU_FLAG_OUTLINE | TOLVU_FLAG_NO_OUTLINE).status, TOLVU_ERROR_ARGUMENT);
}

TEST(CApi, DiagramFlagsChooseDrawingOrSource) {
  const std::string text = "```mermaid\ngraph LR\n  a --> b\n```\n";
  for (const unsigned dialect : {0u, unsigned{TOLVU_FLAG_GITHUB}}) {
    const Dialect chosen = dialect ? Dialect::github : Dialect::tolvu;
    EXPECT_EQ(renderHtml(text, dialect | TOLVU_FLAG_DIAGRAMS_SVG).out.html,
              pipelinePage(text, "", {.dialect = chosen, .diagrams = DiagramOutput::svg}));
    EXPECT_EQ(renderHtml(text, dialect | TOLVU_FLAG_DIAGRAMS_SOURCE).out.html,
              pipelinePage(text, "", {.dialect = chosen, .diagrams = DiagramOutput::source}));
    // Without either, the dialect's own: drawn in GitHub's, the source in Tolvu's.
    EXPECT_EQ(countOf(renderHtml(text, dialect | TOLVU_FLAG_BODY).out.html, "<svg"), dialect ? 1u : 0u);
    Collected untouched;
    EXPECT_EQ(tolvu_render_html(text.data(), text.size(),
                                dialect | TOLVU_FLAG_DIAGRAMS_SVG | TOLVU_FLAG_DIAGRAMS_SOURCE, collect, &untouched),
              TOLVU_ERROR_ARGUMENT);
    EXPECT_EQ(untouched.html, "");
  }
}

TEST(CApi, EmptyDocumentAndNullTextOfSizeZero) {
  // A default string_view has a null data pointer, so this call too passes null text with size 0.
  // The page around the empty document is still expected in full.
  const Result empty = renderHtml({}, 0);
  EXPECT_EQ(empty.status, TOLVU_OK);
  EXPECT_EQ(empty.out.html, pipelinePage("", ""));
  Collected nothing;
  EXPECT_EQ(tolvu_render_html(nullptr, 0, TOLVU_FLAG_BODY, collect, &nothing), TOLVU_OK);
  EXPECT_EQ(nothing.html, "");
  EXPECT_TRUE(nothing.pieceSizes.empty());  // an empty body is no call at all, not an empty piece
  // Bytes after a NUL still count: the size is the text's length.
  EXPECT_NE(renderHtml(std::string_view("a\0b", 3), TOLVU_FLAG_BODY).out.html.find('b'), std::string::npos);
}

TEST(CApi, InvalidArgumentsAreRejectedWithoutOutput) {
  Collected untouched;
  EXPECT_EQ(tolvu_render_html("# hi", 4, 0, nullptr, nullptr), TOLVU_ERROR_ARGUMENT);
  EXPECT_EQ(tolvu_render_page("# hi", 4, nullptr, nullptr, nullptr), TOLVU_ERROR_ARGUMENT);
  EXPECT_EQ(tolvu_render_html(nullptr, 1, 0, collect, &untouched), TOLVU_ERROR_ARGUMENT);
  EXPECT_EQ(tolvu_render_page(nullptr, 5, nullptr, collect, &untouched), TOLVU_ERROR_ARGUMENT);
  EXPECT_EQ(tolvu_render_html("# hi", 4, 0x4000, collect, &untouched), TOLVU_ERROR_ARGUMENT);
  // Maths typeset and maths as source at once.
  EXPECT_EQ(tolvu_render_html("# hi", 4, TOLVU_FLAG_MATHS_MATHML | TOLVU_FLAG_MATHS_SOURCE, collect, &untouched),
            TOLVU_ERROR_ARGUMENT);
  EXPECT_EQ(tolvu_render_html("# hi", 4, 0x80000000u, collect, &untouched), TOLVU_ERROR_ARGUMENT);

  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    unsigned flags;
    int font;
    double size;
    int width, vision;
  } cases[] = {
      {0, 0, -1, 0, 0},
      {0, 0, -0.5, 0, 0},
      {0, 0, std::nan(""), 0, 0},
      {0, 0, infinity, 0, 0},
      {0, 0, -infinity, 0, 0},
      {0, 0, 0.5, 0, 0},
      {0, 0, 5.9, 0, 0},
      {0, 0, 96.5, 0, 0},
      {0, 0, 1e308, 0, 0},
      {0, 2, 0, 0, 0},
      {0, -1, 0, 0, 0},
      {0, 0, 0, 3, 0},
      {0, 0, 0, 0, 5},
      {0, 0, 0, 0, -1},
      {0x4000, 0, 0, 0, 0},
      {TOLVU_FLAG_OUTLINE | TOLVU_FLAG_NO_OUTLINE, 0, 0, 0, 0},
      {TOLVU_FLAG_MATHS_MATHML | TOLVU_FLAG_MATHS_SOURCE, 0, 0, 0, 0},
      {TOLVU_FLAG_BODY, 0, std::nan(""), 0, 0},  // checked even where unused
  };
  for (const auto& c : cases) {
    const tolvu_page_options options = optionsOf(c.flags, c.font, c.size, c.width, c.vision);
    EXPECT_EQ(tolvu_render_page("# hi", 4, &options, collect, &untouched), TOLVU_ERROR_ARGUMENT)
        << c.flags << ' ' << c.font << ' ' << c.size << ' ' << c.width << ' ' << c.vision;
  }
  EXPECT_EQ(untouched.html, "");
  EXPECT_TRUE(untouched.pieceSizes.empty());
}

TEST(CApi, PageOptionsReachTheStyleAndTitle) {
  const std::string text = "Text with `#ff0000`\n";
  // Zero-initialised options and no options at all are the fixed style with an empty title.
  const tolvu_page_options zero{};
  EXPECT_EQ(renderWith(text, &zero).out.html, renderHtml(text, 0).out.html);
  EXPECT_EQ(renderWith(text, nullptr).out.html, renderHtml(text, 0).out.html);

  tolvu_page_options styled =
      optionsOf(TOLVU_FLAG_LINE_NUMBERS, TOLVU_FONT_SERIF, 18.9, TOLVU_WIDTH_WIDE, TOLVU_VISION_DEUTERANOPIA);
  styled.title = "Q&A <draft> \"one\"";
  styled.css = "p { color: red } </style><script>x()</script>";
  PreviewStyle style;
  style.font = PreviewFont::serif;
  style.size = 19;  // 18.9 rounded to whole pixels
  style.width = PreviewWidth::wide;
  style.extraCSS = styled.css;
  style.vision = ColorVision::deuteranopia;
  const Result page = renderWith(text, &styled);
  EXPECT_EQ(page.status, TOLVU_OK);
  EXPECT_EQ(page.out.html, pipelinePage(text, "Q&amp;A &lt;draft&gt; &quot;one&quot;", {false, true}, style));
  EXPECT_NE(page.out.html.find("body { font-size: 19px; } article { max-width: 920px; }"), std::string::npos);
  EXPECT_NE(page.out.html.find("<filter id=\"tolvu-deuteranopia\""), std::string::npos);
  EXPECT_EQ(countOf(page.out.html, "</style>"), 2u);  // the stylesheet cannot end its element

  // Each number names its case, with the default as 0.
  const struct {
    int font;
    double size;
    int width, vision;
    std::string_view rule;
  } choices[] = {
      {0, 0, TOLVU_WIDTH_MEDIUM, 0, "max-width: 720px"},
      {0, 0, TOLVU_WIDTH_NARROW, 0, "max-width: 600px"},
      {TOLVU_FONT_SANS, 0, 0, 0, "font-size: 16px; } article { max-width: 720px; }</style>"},
      {0, 6, 0, 0, "body { font-size: 6px; }"},
      {0, 15.5, 0, 0, "body { font-size: 16px; }"},
      {0, 96, 0, 0, "body { font-size: 96px; }"},
      {0, 0, 0, TOLVU_VISION_PROTANOPIA, "url(#tolvu-protanopia)"},
      {0, 0, 0, TOLVU_VISION_TRITANOPIA, "url(#tolvu-tritanopia)"},
      {0, 0, 0, TOLVU_VISION_ACHROMATOPSIA, "url(#tolvu-achromatopsia)"},
  };
  for (const auto& c : choices) {
    const tolvu_page_options options = optionsOf(0, c.font, c.size, c.width, c.vision);
    EXPECT_NE(renderWith(text, &options).out.html.find(c.rule), std::string::npos) << c.rule;
  }

  // Invalid UTF-8 in the title and the stylesheet is repaired, as in the document.
  tolvu_page_options broken{};
  broken.title = "a\xFF";
  broken.css = "b\xC3";
  const std::string html = renderWith(text, &broken).out.html;
  EXPECT_NE(html.find("<title>a\xEF\xBF\xBD</title>"), std::string::npos);
  EXPECT_NE(html.find("b\xEF\xBF\xBD</style>"), std::string::npos);
}

// Renders the same document from eight threads and compares every result with one made beforehand
// on a single thread, so state shared between calls would show up as a mismatch.
TEST(CApi, ThreadsRenderAtOnce) {
  const std::string text = slurp(kShowcasePath);
  const std::string expected = renderHtml(text, 0).out.html;
  const std::string expectedBody = renderHtml(text, TOLVU_FLAG_BODY | TOLVU_FLAG_SOURCE_MAP).out.html;
  constexpr int kThreads = 8;
  std::vector<int> matches(kThreads, 0);
  std::vector<std::thread> threads;
  // `t` is captured by value because the loop goes on changing it. Each thread writes only its own
  // element of `matches`, which is never resized while they run, so no lock is needed.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        // Alternates by thread and by round: thread 0 renders page, body, page, body while thread
        // 1 does the reverse, so both kinds of output are meant to overlap.
        const bool body = (t + round) % 2 == 1;
        const Result result = renderHtml(text, body ? TOLVU_FLAG_BODY | TOLVU_FLAG_SOURCE_MAP : 0);
        if (result.status == TOLVU_OK && result.out.html == (body ? expectedBody : expected)) ++matches[t];
      }
    });
  // The counts may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matches[t], 4) << "thread " << t;
}

// cmark-gfm finds its extensions' inlines from one table of characters ('~', ':', 'w') for the whole
// process, which each parse fills as its inline pass starts and clears as it ends: a render must
// not lose its strikethrough and bare addresses to another thread's render ending meanwhile.
TEST(CApi, ThreadsRenderTheGithubDialectAsOneThreadDoes) {
  constexpr int kRows = 40;
  const std::string text = githubExtensionsDocument(kRows);
  constexpr unsigned kFlags = TOLVU_FLAG_BODY | TOLVU_FLAG_GITHUB;
  const std::string expected = renderHtml(text, kFlags).out.html;
  ASSERT_EQ(countOf(expected, "<del>"), 2u * kRows) << expected;
  ASSERT_EQ(countOf(expected, "<a href=\"http"), 3u * kRows) << expected;
  ASSERT_EQ(countOf(expected, "<td>"), 2u * kRows) << expected;

  constexpr int kThreads = 8, kRounds = 150;
  std::vector<int> wrong(kThreads, 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        const Result result = renderHtml(text, kFlags);
        wrong[t] += result.status != TOLVU_OK || result.out.html != expected;
      }
    });
  go = true;
  for (auto& thread : threads) thread.join();
  int total = 0;
  for (const int count : wrong) total += count;
  EXPECT_EQ(total, 0) << "renders unlike the single thread's, of " << kThreads * kRounds;
}

// Every flag, with titles, stylesheets and every style, from many threads at once: each call gives
// what it gives alone. The concurrent renders come first, so that in a fresh process (ctest runs each
// test in its own) the GitHub dialect's extensions and the highlighting plugin are first set up
// under contention; the single thread's renders come after.
TEST(CApi, ThreadsRenderWithEveryFlagAsOneThreadDoes) {
  const std::string text =
      "---\ntitle: Front\n---\n# Title\n\nSome *text*, `#3366FF`, $x^2$ and ~~gone~~ www.example.com\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n<kbd>k</kbd> <script>x()</script>\n\n"
      "```js\nconst a = 1; // one\n```\n\n```py\nimport os\n```\n\n```palette\nInk #1D1D1F\n```\n\n"
      "> [!NOTE]\n> Noted.[^1]\n\n[^1]: A footnote.\n";
  constexpr unsigned kFlagSets = 0x20;  // every combination of the five flags
  const auto optionsFor = [](unsigned index) {
    tolvu_page_options options = TOLVU_PAGE_OPTIONS_INIT;
    options.flags = index % kFlagSets;
    const unsigned style = index / kFlagSets;
    options.title = style % 2 ? "A & B" : nullptr;
    options.css = style % 3 ? "p { color: red }" : nullptr;
    options.font = static_cast<int>(style % 2);
    options.size = 10.0 + style;
    options.width = static_cast<int>(style % 3);
    options.vision = static_cast<int>(style % 5);
    return options;
  };
  constexpr unsigned kCalls = kFlagSets * 5;
  // Through the callback for even calls, as one string for odd ones.
  const auto renderCall = [&](unsigned index) {
    const tolvu_page_options options = optionsFor(index);
    if (index % 2 == 0) {
      Result result{};
      result.status = tolvu_render_page(text.data(), text.size(), &options, collect, &result.out);
      return result.status == TOLVU_OK ? result.out.html : "failed";
    }
    char* html = nullptr;
    std::size_t length = 0;
    if (tolvu_render_page_string(text.data(), text.size(), &options, &html, &length) != TOLVU_OK)
      return std::string("failed");
    std::string out(html, length);
    tolvu_free_string(html);
    return out;
  };

  constexpr unsigned kThreads = 8;
  std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(kCalls));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (unsigned i = 0; i < kCalls; ++i) {
        const unsigned index = (i + t * 17) % kCalls;  // each thread starts elsewhere
        got[t][index] = renderCall(index);
      }
    });
  go = true;
  for (auto& thread : threads) thread.join();

  for (unsigned index = 0; index < kCalls; ++index) {
    const std::string alone = renderCall(index);
    ASSERT_NE(alone, "failed") << index;
    for (unsigned t = 0; t < kThreads; ++t)
      EXPECT_EQ(got[t][index], alone) << "flags " << index % kFlagSets << ", style " << index / kFlagSets << ", thread "
                                      << t;
  }
  // The renders did take the paths they name: the GitHub dialect's extensions, and the plugin's
  // colours where it is built.
  EXPECT_NE(renderCall(TOLVU_FLAG_BODY | TOLVU_FLAG_GITHUB).find("<del>gone</del>"), std::string::npos);
#ifdef TOLVU_HIGHLIGHT_PLUGIN
  EXPECT_NE(renderCall(TOLVU_FLAG_BODY | TOLVU_FLAG_HIGHLIGHT).find("<span class=\"hl-keyword\">const</span>"),
            std::string::npos);
#endif
}

TEST(CApi, Version) { EXPECT_STREQ(tolvu_version(), TOLVU_VERSION); }

// The version exists both as a string and as three numbers. This fails when one is changed without
// the other.
TEST(CApi, VersionMacrosAreTheLibrarysVersion) {
  EXPECT_EQ(std::string(tolvu_version()), std::to_string(TOLVU_VERSION_MAJOR) + "." +
                                              std::to_string(TOLVU_VERSION_MINOR) + "." +
                                              std::to_string(TOLVU_VERSION_PATCH));
}

// The options' leading size: the initialiser's and a zero-initialised value's work alike, and a
// size the library does not know is refused before any other field is read.
TEST(CApi, OptionsSizeFromTheInitialiserOrZero) {
  const std::string text = "# Hi\n\nA `#3366FF` dot.\n";
  tolvu_page_options initialised = TOLVU_PAGE_OPTIONS_INIT;
  EXPECT_EQ(initialised.struct_size, sizeof(tolvu_page_options));
  initialised.width = TOLVU_WIDTH_WIDE;
  tolvu_page_options zeroed{};
  zeroed.width = TOLVU_WIDTH_WIDE;
  const Result fromInit = renderWith(text, &initialised);
  EXPECT_EQ(fromInit.status, TOLVU_OK);
  EXPECT_NE(fromInit.out.html.find("max-width: 920px"), std::string::npos);
  EXPECT_EQ(renderWith(text, &zeroed).out.html, fromInit.out.html);
  EXPECT_EQ(renderWith(text, nullptr).out.html, renderHtml(text, 0).out.html);

  Collected untouched;
  // Sizes that are neither 0 nor the real one: too small, one step of 8 to either side, and a huge
  // value. The braces forbid narrowing, so the last one compiles only where size_t has 64 bits.
  for (const std::size_t size : {std::size_t{1}, sizeof(tolvu_page_options) - 8, sizeof(tolvu_page_options) + 8,
                                 std::size_t{0x8000000000000000u}}) {
    tolvu_page_options wrong = TOLVU_PAGE_OPTIONS_INIT;
    wrong.struct_size = size;
    EXPECT_EQ(tolvu_render_page(text.data(), text.size(), &wrong, collect, &untouched), TOLVU_ERROR_ARGUMENT) << size;
    // A non-null marker that is never dereferenced. It shows that a failed call sets the pointer
    // to null itself, so a caller is not left with a stale value to free.
    char* html = reinterpret_cast<char*>(1);
    EXPECT_EQ(tolvu_render_page_string(text.data(), text.size(), &wrong, &html, nullptr), TOLVU_ERROR_ARGUMENT);
    EXPECT_EQ(html, nullptr);
  }
  EXPECT_EQ(untouched.html, "");
  // A structure shorter than this version's (a caller that knows only its size) is never read past it.
  const auto shortOptions = std::make_unique<std::size_t>(sizeof(std::size_t));
  // The allocation holds the leading size and nothing more, so a read of any later field would run
  // off its end, where a memory checker can see it.
  EXPECT_EQ(tolvu_render_page(text.data(), text.size(), reinterpret_cast<const tolvu_page_options*>(shortOptions.get()),
                              collect, &untouched),
            TOLVU_ERROR_ARGUMENT);
}

// The string form must hold the same bytes as the callback form. The caller owns each string and
// gives it back with tolvu_free_string before `html` is used again.
TEST(CApi, PageAsOneStringIsThePiecesJoined) {
  const std::string text = slurp(kShowcasePath);
  tolvu_page_options options = TOLVU_PAGE_OPTIONS_INIT;
  options.title = "Show & tell";
  options.vision = TOLVU_VISION_TRITANOPIA;
  char* html = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(tolvu_render_page_string(text.data(), text.size(), &options, &html, &length), TOLVU_OK);
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(std::string(html, length), renderWith(text, &options).out.html);
  // The length leaves out the terminator, which is still there for callers that treat the result
  // as a C string.
  EXPECT_EQ(html[length], '\0');
  tolvu_free_string(html);

  // An empty body is an empty string, not NULL; bytes after a NUL in the text still count.
  options.flags = TOLVU_FLAG_BODY;
  // The title and vision set above are still in the options, yet a body shows neither, so the
  // result is empty.
  ASSERT_EQ(tolvu_render_page_string(nullptr, 0, &options, &html, &length), TOLVU_OK);
  EXPECT_STREQ(html, "");
  EXPECT_EQ(length, 0u);
  tolvu_free_string(html);
  ASSERT_EQ(tolvu_render_page_string("a\0b", 3, &options, &html, &length), TOLVU_OK);
  EXPECT_NE(std::string_view(html, length).find('b'), std::string_view::npos);
  tolvu_free_string(html);
  // Freeing null does nothing, so a caller can free after a failed call too.
  tolvu_free_string(nullptr);

  // Bad arguments: no string, length 0.
  length = 7;
  // With nowhere to put the string the call fails, but it still overwrites the 7 in `length`.
  EXPECT_EQ(tolvu_render_page_string("# hi", 4, nullptr, nullptr, &length), TOLVU_ERROR_ARGUMENT);
  EXPECT_EQ(length, 0u);
  html = reinterpret_cast<char*>(1);
  options.flags = 0x80000000u;
  EXPECT_EQ(tolvu_render_page_string("# hi", 4, &options, &html, &length), TOLVU_ERROR_ARGUMENT);
  EXPECT_EQ(html, nullptr);
  EXPECT_EQ(tolvu_render_page_string(nullptr, 4, nullptr, &html, &length), TOLVU_ERROR_ARGUMENT);
}

// The string starts with room for a page a little longer than its text. Source marks make pages
// several times longer, which grow it many times over; a page whose head is made after its body
// (an outline, the GitHub dialect) has the head put in front of the body already written, and an
// empty document has it put into an empty string.
TEST(CApi, PageAsOneStringGrowsPastItsFirstRoom) {
  std::string text;
  for (int k = 0; text.size() < 200000; ++k)
    text += "## Part " + std::to_string(k) + "\n\n*a* `b` [c](d) <x> & $y$\n- e\n\n";
  constexpr unsigned marks = TOLVU_FLAG_SOURCE_MAP | TOLVU_FLAG_LINE_NUMBERS;
  for (const unsigned flags : {0u, marks, marks | TOLVU_FLAG_OUTLINE, TOLVU_FLAG_BODY | marks, TOLVU_FLAG_OUTLINE,
                               TOLVU_FLAG_GITHUB, TOLVU_FLAG_GITHUB | marks, TOLVU_FLAG_GITHUB | TOLVU_FLAG_BODY}) {
    for (const std::string_view document : {std::string_view(text), std::string_view()}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << ", " << document.size() << " bytes");
      tolvu_page_options options = TOLVU_PAGE_OPTIONS_INIT;
      options.flags = flags;
      char* html = nullptr;
      std::size_t length = 0;
      ASSERT_EQ(tolvu_render_page_string(document.data(), document.size(), &options, &html, &length), TOLVU_OK);
      const std::string pieces = renderWith(document, &options).out.html;
      if ((flags & TOLVU_FLAG_SOURCE_MAP) && !document.empty()) {
        EXPECT_GT(pieces.size(), 3 * document.size());
      }
      EXPECT_EQ(std::string_view(html, length), pieces);
      EXPECT_EQ(html[length], '\0');
      tolvu_free_string(html);
    }
  }
}

// The options as a caller built against 0.2.0 declares them: the structure's first version, which
// a struct_size of 0 stands for, in this version and every later one.
struct PageOptionsOf020 {
  size_t struct_size;
  unsigned flags;
  const char* title;
  int font;
  double size;
  int width;
  const char* css;
  int vision;
};
static_assert(sizeof(void*) != 8 || sizeof(PageOptionsOf020) == 64, "the header gives 64 bytes on 64-bit systems");

// A caller's structure of exactly the first version's size, its last byte the last byte of a
// readable page, so that reading one byte past it faults in every build (and ASan reports it).
class OptionsAtPageEnd {
 public:
  OptionsAtPageEnd() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void* mapped = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<char*>(mapped);
    if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) return;
    options_ = base_ + page_ - sizeof(PageOptionsOf020);
  }
  ~OptionsAtPageEnd() {
    if (base_) ::munmap(base_, 2 * page_);
  }
  OptionsAtPageEnd(const OptionsAtPageEnd&) = delete;
  OptionsAtPageEnd& operator=(const OptionsAtPageEnd&) = delete;
  // Writes `options` there and hands it to the library as the caller would.
  const tolvu_page_options* place(const PageOptionsOf020& options) {
    std::memcpy(options_, &options, sizeof options);
    return reinterpret_cast<const tolvu_page_options*>(options_);
  }
  bool ready() const { return options_ != nullptr; }

 private:
  std::size_t page_;
  char* base_ = nullptr;
  char* options_ = nullptr;
};

TEST(CApi, OptionsOfTheFirstVersionAreReadUpToItsEnd) {
  OptionsAtPageEnd memory;
  ASSERT_TRUE(memory.ready());
  const std::string text = "# Hi\n\nA `#3366FF` dot.\n";
  tolvu_page_options current = TOLVU_PAGE_OPTIONS_INIT;
  current.flags = TOLVU_FLAG_LINE_NUMBERS;
  current.title = "Old";
  current.font = TOLVU_FONT_SERIF;
  current.size = 18;
  current.width = TOLVU_WIDTH_NARROW;
  current.css = "p { color: red }";
  current.vision = TOLVU_VISION_TRITANOPIA;
  const Result expected = renderWith(text, &current);
  ASSERT_EQ(expected.status, TOLVU_OK);
  ASSERT_NE(expected.out.html.find("max-width: 600px"), std::string::npos);

  // Left 0 ({0}-initialised, then set), and set to the first version's size.
  for (const std::size_t size : {std::size_t{0}, sizeof(PageOptionsOf020)}) {
    const PageOptionsOf020 old{size,         current.flags, current.title, current.font,
                               current.size, current.width, current.css,   current.vision};
    const Result page = renderWith(text, memory.place(old));
    EXPECT_EQ(page.status, TOLVU_OK) << size;
    EXPECT_EQ(page.out.html, expected.out.html) << size;
    char* html = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(tolvu_render_page_string(text.data(), text.size(), memory.place(old), &html, &length), TOLVU_OK);
    EXPECT_EQ(std::string(html, length), expected.out.html);
    tolvu_free_string(html);
  }
}
