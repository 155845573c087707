// `tolvu -o SITE DIR`: a folder of Markdown as a static site that works from disk.
#include "cli/site.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "preview/pipeline.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own per test, where the commands run.
class Tree {
 public:
  // The process id keeps test processes that run side by side apart, and the counter keeps trees
  // within one process apart, for example tolvu-site-4711-0 and then tolvu-site-4711-1. Clearing
  // the folder first removes what an interrupted run with the same id may have left, which would
  // otherwise show up in files().
  Tree()
      : dir_(fs::temp_directory_path() / ("tolvu-site-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Tree() { fs::remove_all(dir_); }
  // Parent folders are made on demand, so a test can name docs/sub/x.md straight away. The stream
  // is a temporary that closes at the end of the statement, so the bytes are in the file before a
  // later run() reads it.
  void write(const std::string& name, std::string_view bytes) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) const { return slurp(path(name)); }
  bool has(const std::string& name) const { return fs::exists(dir_ / name); }
  // Every file below `sub`, as paths below it, sorted.
  std::vector<std::string> files(const std::string& sub) const {
    std::vector<std::string> found;
    // A folder that was never written counts as empty; the iterator below would throw on it.
    if (!fs::exists(dir_ / sub)) return found;
    // Folders themselves are left out, so an empty folder in a site would go unnoticed by a
    // comparison with this list.
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / sub))
      if (!entry.is_directory()) found.push_back(fs::relative(entry.path(), dir_ / sub).string());
    // Directory iteration has no set order, and the tests compare whole lists.
    std::sort(found.begin(), found.end());
    return found;
  }
  // Runs the program through the shell from inside the tree, so relative paths in the arguments
  // and in the expected messages start there. The arguments go in unquoted and the shell splits
  // them. Output is caught in files beside the tree, not in it, so that it never turns up among
  // the files a test lists. Standard input is empty, so a command that reads it cannot wait for
  // the terminal.
  Outcome run(const std::string& arguments) const {
    const std::string out = dir_.string() + ".out", err = dir_.string() + ".err";
    const std::string command = "cd '" + dir_.string() + "' && " + TOLVU_BINARY + " " + arguments + " </dev/null >'" +
                                out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    // A shell that did not exit normally gives -1, which matches no status the tests expect. Both
    // output files are read here, before they are removed.
    Outcome result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return result;
  }

 private:
  static inline int next_ = 0;
  fs::path dir_;
};

// Every href and src in a page, in order.
std::vector<std::string> addresses(const std::string& html) {
  // The raw string needs its own delimiter because the pattern contains a parenthesis followed by
  // a quote, which would end a plain one. Only double-quoted values match, and they are returned
  // as they stand in the page, with no decoding.
  static const std::regex pattern(R"re((?:href|src)="([^"]*)")re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), pattern); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

// Gives each kind of link a target: pages with and without a fragment, a folder, files to copy, a
// web address, a hidden file, a file outside docs and a missing one. sub/unused.png is there to be
// left out, since no page refers to it. deep has no page of its own while deep/er brings its own
// index.md, so one needs a generated index and the other must keep its own.
void writeDocs(const Tree& tree) {
  tree.write("docs/README.md",
             "# Docs\n\n[notes](notes.md#part) [guide](sub/guide.md) [folder](sub/) [paper](sub/paper.pdf)\n"
             "[web](https://example.org/a.md) [secret](.git/config) [up](../outside.png) [gone](gone.md)\n\n"
             "![dot](sub/img/dot.png)\n");
  tree.write("docs/notes.md", "# Notes\n\n## Part\n\n[home](README.md) [self](#part) [query](notes.md?x=1)\n");
  tree.write("docs/sub/guide.md",
             "# Guide\n\n![dot](img/dot.png) [back](../notes.md#part) [top](../) [me](./guide.md)\n");
  tree.write("docs/sub/img/dot.png", "png");
  tree.write("docs/sub/paper.pdf", "pdf");
  tree.write("docs/sub/unused.png", "unused");
  tree.write("docs/.git/config", "secret");
  tree.write("docs/.hidden/page.md", "# Hidden\n");
  tree.write("docs/deep/er/index.md", "# Own index\n\n[up](../../README.md)\n");
  tree.write("outside.png", "outside");
}

}  // namespace

TEST(Site, MirrorsTheTreeWithIndexesLinksAndCopies) {
  const Tree tree;
  writeDocs(tree);
  const Outcome outcome = tree.run("-o site docs");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The missing gone.md and the refused links are not reported: the run succeeds without a word.
  EXPECT_EQ(outcome.err, "");
  // Pages where their files were; an index for each folder that has none of its own; only the files
  // the pages refer to, never a hidden one nor one outside the folder.
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"README.html", "deep/er/index.html", "deep/index.html",
                                                          "index.html", "notes.html", "sub/guide.html",
                                                          "sub/img/dot.png", "sub/index.html", "sub/paper.pdf"}));
  EXPECT_EQ(tree.read("site/sub/img/dot.png"), "png");
  // The hidden, outside and missing targets keep their address as written, and so do the copied
  // files, whose place relative to the page is the same in the site.
  EXPECT_EQ(addresses(tree.read("site/README.html")),
            (std::vector<std::string>{"notes.html#part", "sub/guide.html", "sub/index.html", "sub/paper.pdf",
                                      "https://example.org/a.md", ".git/config", "../outside.png", "gone.md",
                                      "sub/img/dot.png"}));
  EXPECT_EQ(addresses(tree.read("site/notes.html")),
            (std::vector<std::string>{"README.html", "#part", "notes.html?x=1"}));
  EXPECT_EQ(addresses(tree.read("site/sub/guide.html")),
            (std::vector<std::string>{"img/dot.png", "../notes.html#part", "../index.html", "./guide.html"}));
  EXPECT_EQ(addresses(tree.read("site/deep/er/index.html")), (std::vector<std::string>{"../../README.html"}));
  // Each page is the page of its file but for the rewritten links.
  std::string guide = tree.run("docs/sub/guide.md").out;
  // Each replace changes the first match only. The folder link is searched for with its quotes,
  // since a bare ../ would first match inside ../notes.html#part.
  for (const auto& [from, to] : {std::pair{"../notes.md#part", "../notes.html#part"},
                                 std::pair{"\"../\"", "\"../index.html\""}, std::pair{"./guide.md", "./guide.html"}})
    guide.replace(guide.find(from), std::string_view(from).size(), to);
  EXPECT_EQ(tree.read("site/sub/guide.html"), guide);
  // Indexes link to the pages and folders as written, so they work from file://.
  const std::string index = tree.read("site/index.html");
  EXPECT_NE(index.find("<title>/</title>"), std::string::npos);
  // README.html is expected twice, first ahead of the folders and again after notes.html among the
  // pages.
  EXPECT_EQ(addresses(index), (std::vector<std::string>{"README.html", "deep/index.html", "sub/index.html",
                                                        "notes.html", "README.html"}));
  // The img folder holds no Markdown, so the index of sub does not list it, and paper.pdf is not
  // listed either.
  EXPECT_EQ(addresses(tree.read("site/sub/index.html")), (std::vector<std::string>{"../index.html", "guide.html"}));
  // Again over the same site: the same, with nothing left over.
  EXPECT_EQ(tree.run("-o site docs").status, 0);
  // Nine is the length of the list checked after the first run; any extra file from the second run
  // would raise it.
  EXPECT_EQ(tree.files("site").size(), 9u);
}

TEST(Site, BothDialectsRewriteLinksAndRawHtml) {
  const Tree tree;
  // pic.png is referred to by raw HTML and by a Markdown image, so the rewriting has to cover both
  // forms in one page.
  tree.write("docs/a.md", "[b](b.md#x) <img src=\"pic.png\" width=3> <a href=\"sub/c.md\">c</a>\n\n![p](pic.png)\n");
  tree.write("docs/b.md", "# B\n");
  tree.write("docs/sub/c.md", "[a](../a.md)\n");
  tree.write("docs/pic.png", "png");
  const Outcome outcome = tree.run("--dialect github -o site docs");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(addresses(tree.read("site/a.html")),
            (std::vector<std::string>{"b.html#x", "pic.png", "sub/c.html", "pic.png"}));
  EXPECT_EQ(addresses(tree.read("site/sub/c.html")), (std::vector<std::string>{"../a.html"}));
  EXPECT_EQ(tree.read("site/pic.png"), "png");
  // Tolvu's own dialect shows raw HTML as text: only the Markdown link and image count.
  EXPECT_EQ(tree.run("-o tolvu docs").status, 0);
  // The search for addresses would also find src="pic.png" in plain text, so this list of two
  // holds only if the shown HTML does not keep its quotes as they are.
  EXPECT_EQ(addresses(tree.read("tolvu/a.html")), (std::vector<std::string>{"b.html#x", "pic.png"}));
}

TEST(Site, FoldersAndFilesTogether) {
  const Tree tree;
  tree.write("docs/guide.md", "# Guide\n");
  tree.write("docs/sub/guide.md", "# Other guide\n");  // a repeated name in another folder is no clash
  tree.write("README.md", "[guide](docs/guide.md) [other](docs/sub/guide.md) ![logo](logo.png)\n");
  tree.write("logo.png", "logo");
  const Outcome outcome = tree.run("-o site docs README.md");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // A file given by itself lands at the top, its links lead to the pages wherever they went, and the
  // files it refers to beside it come along.
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"README.html", "guide.html", "index.html", "logo.png",
                                                          "sub/guide.html", "sub/index.html"}));
  EXPECT_EQ(addresses(tree.read("site/README.html")),
            (std::vector<std::string>{"guide.html", "sub/guide.html", "logo.png"}));
}

TEST(Site, Refusals) {
  const Tree tree;
  tree.write("docs/a.md", "# A\n");
  tree.write("docs/a.markdown", "# A again\n");
  tree.write("other/b.md", "# B\n");
  tree.write("file.txt", "x");
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"-o site docs", "tolvu: docs/a.markdown and docs/a.md would both be written to site/a.html"},
      {"other", "tolvu: a folder of FILEs needs -o SITE, the folder its pages go to"},
      {"-o - other", "tolvu: a folder of FILEs needs -o SITE, the folder its pages go to"},
      {"-o site other -", "tolvu: standard input (-) cannot be part of a site"},
      {"-o file.txt other", "tolvu: -o file.txt is not a folder, and a site needs one"},
      {"-o other/site other", "tolvu: will not write the site other/site inside other, which it is made from"},
      {"-o other other", "tolvu: will not write the site other inside other, which it is made from"},
  };
  // All cases share one tree, so a refusal must come before anything is written; the checks after
  // the loop rely on that. Status 2 marks a refused command, against 1 for a write that fails
  // midway.
  for (const auto& c : cases) {
    const Outcome outcome = tree.run(c.arguments);
    EXPECT_EQ(outcome.status, 2) << c.arguments;
    // Only the first line is compared, up to its line break; more text may follow it.
    EXPECT_TRUE(outcome.err.starts_with(c.message + "\n")) << c.arguments << "\n" << outcome.err;
  }
  EXPECT_FALSE(tree.has("site"));
  EXPECT_EQ(tree.files("other"), std::vector<std::string>{"b.md"});
}

TEST(Site, NeverLeavesTheFolder) {
  const Tree tree;
  tree.write("secret.png", "secret");
  tree.write("secret.md", "# Secret\n");
  tree.write("docs/inside.png", "inside");
  // The last address is percent-encoded: sub/%2e%2e leads back to docs, the next .. leaves it, and
  // secret.png is then the file beside docs. A check made on the undecoded text would miss the
  // first step.
  tree.write("docs/a.md",
             "![s](link.png) ![i](alias.png) [m](outside.md) [l](loop/a.md) ![e](sub/%2e%2e/../secret.png)\n");
  // A link's target is resolved from the folder the link is in, so this one points to secret.png
  // beside docs, while alias.png below stays within docs.
  fs::create_symlink("../secret.png", tree.path("docs/link.png"));
  fs::create_symlink("inside.png", tree.path("docs/alias.png"));
  fs::create_symlink("../secret.md", tree.path("docs/outside.md"));
  fs::create_symlink(".", tree.path("docs/loop"));  // a loop of links, read once
  const Outcome outcome = tree.run("-o site docs");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // alias.png is copied under the name the page uses; inside.png is absent because nothing refers
  // to it by that name. The linked outside.md gets no page, and the loop adds no second copy of
  // a.md.
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"a.html", "alias.png", "index.html"}));
  EXPECT_EQ(tree.read("site/alias.png"), "inside");
  EXPECT_EQ(addresses(tree.read("site/a.html")),
            (std::vector<std::string>{"link.png", "alias.png", "outside.md", "loop/a.md", "sub/%2e%2e/../secret.png"}));
}

TEST(Site, AFailureLeavesTheRestWritten) {
  const Tree tree;
  tree.write("docs/a.md", "# A\n");
  tree.write("docs/sub/b.md", "# B\n");
  // A plain file holds the place of the folder that sub/b.html needs, so that one page cannot be
  // written while a.html can.
  tree.write("site/sub", "a file where a folder of the site goes");
  const Outcome outcome = tree.run("-o site docs");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("tolvu: cannot write site/sub/b.html: Not a directory\n")) << outcome.err;
  EXPECT_TRUE(tree.has("site/a.html"));
  EXPECT_EQ(tree.read("site/sub"), "a file where a folder of the site goes");
}

// Calls planSite and siteAddress directly, without the program, so many addresses can be tried
// against a single plan.
TEST(SiteAddress, WhatEachAddressBecomes) {
  const Tree tree;
  tree.write("docs/a.md", "");
  tree.write("docs/my notes.md", "");
  tree.write("docs/sub/b.markdown", "");
  tree.write("docs/sub/pic.png", "");
  tree.write("NOTES", "");  // a FILE given by itself needs no extension
  SiteJob job;
  job.inputs = {tree.path("docs"), tree.path("NOTES")};
  job.site = tree.path("site");
  const auto planned = planSite(job);
  // Stops here if planSite gave its other result, since std::get would throw on it. The plan below
  // is a reference into planned.
  ASSERT_TRUE(std::holds_alternative<SitePlan>(planned));
  const SitePlan& plan = std::get<SitePlan>(planned);
  // Three pages from docs and one from NOTES; generated indexes are not counted among the pages.
  ASSERT_EQ(plan.pages.size(), 4u);
  // Turns an output path into the page's position, which siteAddress takes. An unknown path gives
  // the size of the list, one past the last page, so the table must name outputs that exist.
  const auto pageOf = [&plan](std::string_view output) {
    return std::size_t(std::find_if(plan.pages.begin(), plan.pages.end(),
                                    [&](const SitePage& page) { return page.output == output; }) -
                       plan.pages.begin());
  };
  // No value in rewritten means the address stays as written, and copies lists the files to bring
  // along, as paths in the site. The last case steps out of docs and back in: sub/../.. is the
  // folder above docs, and docs/sub/pic.png from there is inside again, so it is copied as
  // sub/pic.png.
  const struct {
    std::string_view page, address;
    std::optional<std::string> rewritten;
    std::vector<std::string> copies;
  } cases[] = {
      {"sub/b.html", "../a.md", "../a.html", {}},
      {"sub/b.html", "../a.md?x#y", "../a.html?x#y", {}},
      {"sub/b.html", "./../sub/../a.md", "./../sub/../a.html", {}},
      {"sub/b.html", "..", "../index.html", {}},
      {"sub/b.html", "./", "index.html", {}},
      {"sub/b.html", "pic.png", std::nullopt, {"sub/pic.png"}},
      {"sub/b.html", "pic.png?v=2#x", std::nullopt, {"sub/pic.png"}},
      {"a.html", "my%20notes.md#top", "my%20notes.html#top", {}},
      {"a.html", "my notes.md", "my notes.html", {}},
      {"a.html", "sub/b.markdown", "sub/b.html", {}},
      {"a.html", "sub%2Fb.markdown", "sub/b.html", {}},
      {"a.html", "../NOTES", "NOTES.html", {}},  // pages of FILEs given by themselves are at the top
      {"NOTES.html", "docs/sub/b.markdown", "sub/b.html", {}},
      {"a.html", "#part", std::nullopt, {}},
      {"a.html", "?query", std::nullopt, {}},
      {"a.html", "", std::nullopt, {}},
      {"a.html", "/a.md", std::nullopt, {}},
      {"a.html", "//host/a.md", std::nullopt, {}},
      {"a.html", "https://example.org/a.md", std::nullopt, {}},
      {"a.html", "mailto:a@b.c", std::nullopt, {}},
      {"a.html", "C:\\a.md", std::nullopt, {}},
      {"a.html", "missing.md", std::nullopt, {}},
      {"a.html", "sub/%zz.png", std::nullopt, {}},
      {"a.html", "sub/.hidden.png", std::nullopt, {}},
      {"a.html", ".git/config", std::nullopt, {}},
      {"a.html", "../outside.png", std::nullopt, {}},
      {"a.html", "sub/%2e%2e/%2e%2e/outside.png", std::nullopt, {}},
      {"a.html", "sub/../../docs/sub/pic.png", std::nullopt, {"sub/pic.png"}},
  };
  for (const auto& c : cases) {
    // siteAddress adds to this list, so each case starts with an empty one.
    std::vector<std::string> copies;
    EXPECT_EQ(siteAddress(plan, pageOf(c.page), c.address, copies), c.rewritten) << c.page << " " << c.address;
    EXPECT_EQ(copies, c.copies) << c.page << " " << c.address;
  }
}

TEST(Site, AFolderWithoutMarkdownStillGetsItsIndex) {
  const Tree tree;
  // No page refers to the picture, so it is not copied and the index is the only file in the site.
  tree.write("empty/picture.png", "png");
  EXPECT_EQ(tree.run("-o site empty").status, 0);
  EXPECT_EQ(tree.files("site"), std::vector<std::string>{"index.html"});
  EXPECT_NE(tree.read("site/index.html").find("No Markdown files or folders here."), std::string::npos);
}
