// `tolvu --highlight` as people run it: with the plugin, without it, and with one that others could
// have written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "highlight/highlight.h"
#include "preview/page.h"
#include "preview/pipeline.h"
#include "test_support.h"

using namespace tolvu;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDocument = "# Code\n\n```js\nconst a = 1; // one\n```\n\n```py\nx = \"s\"\n```\n";

// A folder of its own, removed afterwards, where programs are copied and run.
class Place {
 public:
  Place()
      : dir_(fs::temp_directory_path() / ("tolvu-hl-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  ~Place() { fs::remove_all(dir_); }
  fs::path path(const std::string& name) const { return dir_ / name; }
  std::string write(const std::string& name, std::string_view bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name).string();
  }
  std::string copy(const std::string& from, const std::string& name) const {
    fs::copy_file(from, path(name), fs::copy_options::overwrite_existing);
    return path(name).string();
  }
  Outcome run(const std::string& program, const std::string& arguments) const {
    const std::string out = path("run.out").string(), err = path("run.err").string();
    const int raw = std::system(
        ("cd '" + dir_.string() + "' && timeout 60 '" + program + "' " + arguments + " >'" + out + "' 2>'" + err + "'")
            .c_str());
    Outcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return outcome;
  }

 private:
  static inline int next_ = 0;
  fs::path dir_;
};

// The page the program prints when the code could not be coloured: the rules, but no spans.
std::string uncolouredPage(std::string_view markdown, std::string_view path) {
  std::string out = pageHead(escapedTitle(path), PreviewStyle{}, true);
  renderDocumentBody(std::string(markdown), {}, [&out](std::string_view html) { out += html; });
  return out + std::string(kPageTail);
}

std::size_t lines(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

#ifdef TOLVU_HIGHLIGHT_PLUGIN
TEST(ProgramHighlight, ColoursTheCodeAsThePipelineDoes) {
  const Place place;
  const std::string file = place.write("doc.md", kDocument);
  const Outcome run = place.run(TOLVU_BINARY, "--highlight doc.md");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  RenderOptions options;
  options.highlight = true;
  EXPECT_EQ(run.out, renderPage(std::string(kDocument), "doc.md", options));
  EXPECT_NE(run.out.find("<span class=\"hl-keyword\">const</span>"), std::string::npos);
  // The option comes anywhere before "--"; after it, it is a file's name.
  EXPECT_EQ(place.run(TOLVU_BINARY, "doc.md --highlight").out, run.out);
  const Outcome named = place.run(TOLVU_BINARY, "-- --highlight");
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("cannot read"), std::string::npos);
}

TEST(ProgramHighlight, APluginOthersCouldWriteIsNotLoaded) {
  const Place place;
  place.write("doc.md", kDocument);
  const fs::path built = fs::path(TOLVU_HIGHLIGHT_PLUGIN).parent_path();
  // The dynamically linked program beside the plugin: the twin of a static build, or the program.
  const std::string twin = fs::exists(built / "tolvu-dynamic") ? (built / "tolvu-dynamic").string() : TOLVU_BINARY;
  const std::string program = place.copy(twin, "tolvu-copy");
  const std::string plugin = place.copy(TOLVU_HIGHLIGHT_PLUGIN, "tolvu-highlight.so");
  const Outcome trusted = place.run(program, "--highlight doc.md");
  EXPECT_EQ(trusted.err, "");
  EXPECT_NE(trusted.out.find("hl-keyword\">const"), std::string::npos);

  fs::permissions(plugin, fs::perms::others_write, fs::perm_options::add);
  const Outcome refused = place.run(program, "--highlight doc.md");
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.out, uncolouredPage(kDocument, "doc.md"));
  EXPECT_EQ(lines(refused.err), 1u) << refused.err;
  EXPECT_NE(refused.err.find("writable by others"), std::string::npos) << refused.err;
}
#endif

TEST(ProgramHighlight, WithoutThePluginSaysSoOnceAndRendersPlain) {
  const Place place;
  place.write("a.md", kDocument);
  place.write("b.md", kDocument);
  place.write("prose.md", "# Prose\n\nno code\n");
  // The program alone in a folder: no twin, no plugin beside it.
  const std::string program = place.copy(TOLVU_BINARY, "tolvu");
  const Outcome one = place.run(program, "--highlight a.md");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, uncolouredPage(kDocument, "a.md"));
  EXPECT_EQ(lines(one.err), 1u) << one.err;
  EXPECT_TRUE(one.err.starts_with("tolvu: cannot highlight code: ")) << one.err;
  EXPECT_TRUE(one.err.ends_with("; it is shown without colours\n")) << one.err;

  const Outcome many = place.run(program, "--highlight -o pages a.md b.md");
  EXPECT_EQ(many.status, 0);
  EXPECT_EQ(many.err, one.err);
  EXPECT_EQ(slurp(place.path("pages/b.html")), uncolouredPage(kDocument, "b.md"));
  // A page without a fenced language never needed the plugin.
  EXPECT_EQ(place.run(program, "--highlight prose.md").err, "");
}
