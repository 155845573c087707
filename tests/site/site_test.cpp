// `tolvu -o SITE DIR`: a folder of Markdown as a static site that works from disk.
#include "site/site.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "preview/pipeline.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
}

// A folder of its own per test, where the commands run.
class Tree {
 public:
  Tree()
      : dir_(fs::temp_directory_path() / ("tolvu-site-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Tree() {
    // rm walks any depth; std::filesystem stops at the kernel's limit on a path.
    shell("chmod -R u+rwx '" + dir_.string() + "' 2>/dev/null; rm -rf '" + dir_.string() + "'");
  }
  void write(const std::string& name, std::string_view bytes) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) const { return slurp(path(name)); }
  bool has(const std::string& name) const { return fs::exists(dir_ / name); }
  // Every file below `sub` but a site's manifest, as paths below it, sorted.
  std::vector<std::string> files(const std::string& sub) const {
    std::vector<std::string> found;
    if (!fs::exists(dir_ / sub)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / sub))
      if (!entry.is_directory() && fs::relative(entry.path(), dir_ / sub) != ".tolvu-site")
        found.push_back(fs::relative(entry.path(), dir_ / sub).string());
    std::sort(found.begin(), found.end());
    return found;
  }
  // Runs tolvu in the folder; `bound` runs it as someone whom permissions bind (root reads everything).
  Outcome run(const std::string& arguments, bool bound = false) const {
    const std::string out = dir_.string() + ".out", err = dir_.string() + ".err";
    std::string program = TOLVU_BINARY;
    if (bound && ::geteuid() == 0) {
      shell("chown -R 65534:65534 '" + dir_.string() + "'");
      program = "setpriv --reuid=65534 --regid=65534 --clear-groups " + program;
    }
    const std::string command =
        "cd '" + dir_.string() + "' && " + program + " " + arguments + " </dev/null >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    Outcome result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return result;
  }

 private:
  static inline int next_ = 0;
  fs::path dir_;
};

// Every href and src in a page's article (the document, or a folder's listing and README), in order:
// the navigation around it has its own tests.
std::vector<std::string> addresses(const std::string& page) {
  const auto start = page.find("<article id=\"content\">"), end = page.rfind("</article>");
  const std::string html =
      start != std::string::npos && end != std::string::npos && end > start ? page.substr(start, end - start) : page;
  static const std::regex pattern(R"re((?:href|src)="([^"]*)")re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), pattern); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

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
  EXPECT_EQ(outcome.err, "tolvu: docs/README.md:4: link to missing gone.md\n");
  // Pages where their files were; an index for each folder that has none of its own; only the files
  // the pages refer to, never a hidden one nor one outside the folder.
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"README.html", "deep/er/index.html", "deep/index.html",
                                                          "index.html", "notes.html", "sub/guide.html",
                                                          "sub/img/dot.png", "sub/index.html", "sub/paper.pdf"}));
  EXPECT_EQ(tree.read("site/sub/img/dot.png"), "png");
  EXPECT_EQ(addresses(tree.read("site/README.html")),
            (std::vector<std::string>{"notes.html#part", "sub/guide.html", "sub/index.html", "sub/paper.pdf",
                                      "https://example.org/a.md", ".git/config", "../outside.png", "gone.md",
                                      "sub/img/dot.png"}));
  EXPECT_EQ(addresses(tree.read("site/notes.html")),
            (std::vector<std::string>{"README.html", "#part", "notes.html?x=1"}));
  EXPECT_EQ(addresses(tree.read("site/sub/guide.html")),
            (std::vector<std::string>{"img/dot.png", "../notes.html#part", "../index.html", "./guide.html"}));
  // A folder's index.md is its page: the listing first, then the document.
  EXPECT_EQ(addresses(tree.read("site/deep/er/index.html")),
            (std::vector<std::string>{"../index.html", "index.html", "../../README.html"}));
  // Without the navigation, each page is the page of its file but for the rewritten links.
  EXPECT_EQ(tree.run("--no-nav -o bare docs").status, 0);
  std::string guide = tree.run("docs/sub/guide.md").out;
  for (const auto& [from, to] : {std::pair{"../notes.md#part", "../notes.html#part"},
                                 std::pair{"\"../\"", "\"../index.html\""}, std::pair{"./guide.md", "./guide.html"}})
    guide.replace(guide.find(from), std::string_view(from).size(), to);
  EXPECT_EQ(tree.read("bare/sub/guide.html"), guide);
  // Indexes link to the pages and folders as written, so they work from file://; the README is
  // shown under the listing, its links as on its own page.
  const std::string index = tree.read("site/index.html");
  EXPECT_NE(index.find("<title>docs</title>"), std::string::npos);
  EXPECT_EQ(addresses(index), (std::vector<std::string>{
                                  "deep/index.html", "sub/index.html", "notes.html", "README.html", "notes.html#part",
                                  "sub/guide.html", "sub/index.html", "sub/paper.pdf", "https://example.org/a.md",
                                  ".git/config", "../outside.png", "gone.md", "sub/img/dot.png"}));
  EXPECT_NE(index.find(">Docs</a></td><td class=\"tolvu-file\">README.md</td>"), std::string::npos);
  EXPECT_EQ(addresses(tree.read("site/sub/index.html")), (std::vector<std::string>{"../index.html", "guide.html"}));
  // Again over the same site: the same, with nothing left over.
  EXPECT_EQ(tree.run("-o site docs").status, 0);
  EXPECT_EQ(tree.files("site").size(), 9u);
}

TEST(Site, EveryPageIsReachableFromTheTopByItsNavigation) {
  const Tree tree;
  tree.write("docs/README.md", "# Docs\n\nNo links at all.\n");
  tree.write("docs/chapter2.md", "# Two < ten & more\n");
  tree.write("docs/chapter10.md", "# Chapter ten\n");
  tree.write("docs/guide/index.md", "# Guide home\n\nLinks to nothing.\n");
  tree.write("docs/guide/part.md", "Part\n====\n");
  tree.write("docs/guide/deeper/orphan.md", "# Orphan\n");
  const Outcome outcome = tree.run("-o site docs");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // From the top, by clicking only: every page of the site, each link to a file that is there.
  std::set<std::string> seen{"index.html"};
  std::vector<std::string> queue{"index.html"};
  while (!queue.empty()) {
    const std::string page = queue.back();
    queue.pop_back();
    const std::string html = tree.read("site/" + page);
    EXPECT_EQ(html.find("<script"), std::string::npos) << page;
    static const std::regex href(R"re(href="([^"#]*)")re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator(); ++it) {
      const std::string target = (fs::path(page).parent_path() / (*it)[1].str()).lexically_normal().string();
      ASSERT_TRUE(tree.has("site/" + target)) << page << " links to missing " << target;
      if (seen.insert(target).second) queue.push_back(target);
    }
  }
  EXPECT_EQ(
      std::vector<std::string>(seen.begin(), seen.end()),
      (std::vector<std::string>{"README.html", "chapter10.html", "chapter2.html", "guide/deeper/index.html",
                                "guide/deeper/orphan.html", "guide/index.html", "guide/part.html", "index.html"}));
  // Breadcrumbs from the folder's name, previous and next in natural order, titles escaped.
  const std::string two = tree.read("site/chapter2.html");
  EXPECT_NE(two.find("<li><a href=\"index.html\">docs</a></li>\n<li><a href=\"chapter2.html\" aria-current=\"page\">"
                     "Two &lt; ten &amp; more</a>"),
            std::string::npos)
      << two;
  EXPECT_NE(two.find("<a href=\"chapter10.html\" rel=\"next\""), std::string::npos);
  EXPECT_EQ(two.find("rel=\"prev\""), std::string::npos);
  EXPECT_NE(tree.read("site/chapter10.html").find("<a href=\"README.html\" rel=\"next\""), std::string::npos);
  EXPECT_EQ(two.find("Dialect:"), std::string::npos);  // no switch on a site: its pages have one dialect
  // The folder's index.md is its page, with the listing that reaches what it does not link to.
  const std::string guide = tree.read("site/guide/index.html");
  EXPECT_TRUE(guide.starts_with("<!doctype html>\n<html lang=\"en\">"));  // the program's own words
  EXPECT_TRUE(two.starts_with("<!doctype html>\n<html>\n"));              // a document's own language
  EXPECT_LT(guide.find("href=\"deeper/index.html\""), guide.find("Guide home</h1>"));
  EXPECT_NE(guide.find(">Part</a>"), std::string::npos);
  // --no-nav: the bare pages.
  EXPECT_EQ(tree.run("--no-nav -o bare docs").status, 0);
  EXPECT_EQ(tree.read("bare/chapter10.html"), tree.run("docs/chapter10.md").out);
  EXPECT_EQ(tree.read("bare/index.html").find("tolvu-bar"), std::string::npos);
  EXPECT_EQ(tree.run("--no-nav docs/chapter10.md").status, 2);  // for a site only
}

TEST(Site, ARebuildRemovesWhatItWroteOnlyAndMissingLinksAreTold) {
  const Tree tree;
  tree.write("docs/a.md",
             "# A\n\nText.\n\n[b](sub/b.md) ![pic](/sub/pic.png) [root](/sub/b.md)\n[nope](nope.md) "
             "![gone](img/gone.png) [there](sub/)\n");
  tree.write("docs/sub/b.md", "# B\n\n[up](/a.md)\n");
  tree.write("docs/sub/pic.png", "png");
  const Outcome first = tree.run("-o site docs");
  EXPECT_EQ(first.status, 0);
  // Each once, at its line; the site is written all the same.
  EXPECT_EQ(first.err,
            "tolvu: docs/a.md:6: link to missing img/gone.png\ntolvu: docs/a.md:6: link to missing nope.md\n");
  EXPECT_EQ(tree.files("site"),
            (std::vector<std::string>{"a.html", "index.html", "sub/b.html", "sub/index.html", "sub/pic.png"}));
  EXPECT_TRUE(tree.read("site/.tolvu-site").starts_with("tolvu site manifest 1\n"));
  // Root-relative addresses work from disk.
  EXPECT_EQ(addresses(tree.read("site/a.html")),
            (std::vector<std::string>{"sub/b.html", "sub/pic.png", "sub/b.html", "nope.md", "img/gone.png",
                                      "sub/index.html"}));
  EXPECT_EQ(addresses(tree.read("site/sub/b.html")), std::vector<std::string>{"../a.html"});
  EXPECT_EQ(tree.run("--strict -o site docs").status, 1);

  // Sources gone: their pages, the index of their folder and the copies they alone needed go;
  // what the site did not write stays, even where a page was.
  tree.write("site/sub/mine.txt", "mine");
  tree.write("site/notes.html", "mine too");
  tree.write("docs/a.md", "# A\n");
  fs::remove(tree.path("docs/sub/b.md"));
  const Outcome second = tree.run("--strict -o site docs");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"a.html", "index.html", "notes.html", "sub/mine.txt"}));
  // A manifest that names what the site did not write, or what lies outside it, removes nothing of it.
  tree.write("outside.html", "outside");
  fs::create_symlink(tree.path("outside.html"), tree.path("site/link.html"));
  const std::string nul(1, '\0');
  tree.write("site/.tolvu-site", "tolvu site manifest 1\nnotes.html" + nul + "../outside.html" + nul + "link.html" +
                                     nul + "/etc/hostname" + nul + "sub/../../outside.html" + nul);
  EXPECT_EQ(tree.run("-o site docs").status, 0);
  EXPECT_TRUE(tree.has("outside.html"));
  EXPECT_TRUE(fs::is_symlink(tree.path("site/link.html")));
  EXPECT_FALSE(tree.has("site/notes.html"));  // named, a regular file in the site: the manifest's word is taken
}

TEST(Site, TheExampleFolderHasNoLinkToAnythingMissing) {
  const Tree tree;
  const std::string example = std::string(TOLVU_TEST_DATA) + "/../examples/handbook";
  for (const std::string dialect : {"tolvu", "github"}) {
    const Outcome outcome = tree.run("--strict --dialect " + dialect + " -o " + dialect + " '" + example + "'");
    EXPECT_EQ(outcome.status, 0) << dialect << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << dialect;
  }
  EXPECT_TRUE(tree.has("github/docs/chapters/chapter10.html"));
  EXPECT_TRUE(tree.has("github/LICENSE"));
  EXPECT_NE(tree.read("github/README.html").find("<img src=\"images/banner.svg\""), std::string::npos);
}

TEST(Site, BothDialectsRewriteLinksAndRawHtml) {
  const Tree tree;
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
      {"other",
       "tolvu: a folder of FILEs needs -o SITE, the folder its pages go to; to preview it in the browser, use "
       "tolvu serve DIR"},
      {"-o - other",
       "tolvu: a folder of FILEs needs -o SITE, the folder its pages go to; to preview it in the "
       "browser, use tolvu serve DIR"},
      {"-o site other -", "tolvu: standard input (-) cannot be part of a site"},
      {"-o file.txt other", "tolvu: -o file.txt is not a folder, and a site needs one"},
      {"-o other/site other", "tolvu: will not write the site other/site inside other, which it is made from"},
      {"-o other other", "tolvu: will not write the site other inside other, which it is made from"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = tree.run(c.arguments);
    EXPECT_EQ(outcome.status, 2) << c.arguments;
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
  tree.write("docs/a.md",
             "![s](link.png) ![i](alias.png) [m](outside.md) [l](loop/a.md) ![e](sub/%2e%2e/../secret.png)\n");
  fs::create_symlink("../secret.png", tree.path("docs/link.png"));
  fs::create_symlink("inside.png", tree.path("docs/alias.png"));
  fs::create_symlink("../secret.md", tree.path("docs/outside.md"));
  fs::create_symlink(".", tree.path("docs/loop"));  // a loop of links, read once: its pages are the folder's
  const Outcome outcome = tree.run("-o site docs");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"a.html", "alias.png", "index.html"}));
  EXPECT_EQ(tree.read("site/alias.png"), "inside");
  EXPECT_EQ(addresses(tree.read("site/a.html")),
            (std::vector<std::string>{"link.png", "alias.png", "outside.md", "a.html", "sub/%2e%2e/../secret.png"}));
}

TEST(Site, AFailureLeavesTheRestWritten) {
  const Tree tree;
  tree.write("docs/a.md", "# A\n");
  tree.write("docs/sub/b.md", "# B\n");
  tree.write("site/sub", "a file where a folder of the site goes");
  const Outcome outcome = tree.run("-o site docs");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("tolvu: cannot write site/sub/b.html: Not a directory\n")) << outcome.err;
  EXPECT_TRUE(tree.has("site/a.html"));
  EXPECT_EQ(tree.read("site/sub"), "a file where a folder of the site goes");
}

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
  ASSERT_TRUE(std::holds_alternative<SitePlan>(planned));
  const SitePlan& plan = std::get<SitePlan>(planned);
  ASSERT_EQ(plan.pages.size(), 4u);
  const auto pageOf = [&plan](std::string_view output) {
    return std::size_t(std::find_if(plan.pages.begin(), plan.pages.end(),
                                    [&](const SitePage& page) { return page.output == output; }) -
                       plan.pages.begin());
  };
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
      // From "/": from the folder given, as the server reads it; spelt relative, for file://.
      {"a.html", "/a.md", "a.html", {}},
      {"sub/b.html", "/a.md#x", "../a.html#x", {}},
      {"sub/b.html", "/", "../index.html", {}},
      {"sub/b.html", "/sub/pic.png", "pic.png", {"sub/pic.png"}},
      {"sub/b.html", "/../a.md", "../a.html", {}},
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
      // Climbing above the site's top would leave it: spelt afresh, to the copy.
      {"a.html", "sub/../../docs/sub/pic.png", "sub/pic.png", {"sub/pic.png"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> copies;
    EXPECT_EQ(siteAddress(plan, pageOf(c.page), c.address, copies), c.rewritten) << c.page << " " << c.address;
    EXPECT_EQ(copies, c.copies) << c.page << " " << c.address;
  }
}

TEST(Site, AFolderWithoutMarkdownStillGetsItsIndex) {
  const Tree tree;
  tree.write("empty/picture.png", "png");
  EXPECT_EQ(tree.run("-o site empty").status, 0);
  EXPECT_EQ(tree.files("site"), std::vector<std::string>{"index.html"});
  EXPECT_NE(tree.read("site/index.html").find("No Markdown files or folders here."), std::string::npos);
}

TEST(Site, NeverWritesInsideAFolderItIsMadeFrom) {
  const Tree tree;
  // docs/ holds a docs/ folder: a site in A would put its pages and copies in A/docs/.
  tree.write("A/docs/p.md", "# P\n");
  tree.write("A/docs/docs/guide.md", "# Guide\n\n![i](img.png)\n");
  tree.write("A/docs/docs/img.png", "docs/docs/img.png");
  tree.write("A/docs/guide.html", "the user's own");
  tree.write("A/docs/img.png", "the user's own");
  fs::create_symlink("A", tree.path("L"));
  fs::create_symlink("A/docs", tree.path("B"));
  fs::create_directories(tree.path("out"));
  fs::create_symlink("../A/docs", tree.path("out/docs"));
  const struct {
    std::string arguments, message;
  } cases[] = {
      {"-o A A/docs",
       "will not write the site A: its files from A/docs/docs would land inside A/docs, which it is made from"},
      {"-o L A/docs",
       "will not write the site L: its files from A/docs/docs would land inside A/docs, which it is made from"},
      {"-o A B", "will not write the site A: its files from B/docs would land inside B, which it is made from"},
      {"-o A/.. A/docs",
       "will not write the site A/..: its files from A/docs/A would land inside A, which it is made from"},
      {"-o out A/docs", "will not write the site through the symbolic link out/docs"},
  };
  tree.write("A/docs/A/x.md", "# X\n");  // for the site above A
  for (const auto& c : cases) {
    const Outcome outcome = tree.run(c.arguments + (c.arguments.starts_with("-o A/..") ? " A" : ""));
    EXPECT_EQ(outcome.status, 2) << c.arguments;
    EXPECT_TRUE(outcome.err.starts_with("tolvu: " + c.message + "\n")) << c.arguments << "\n" << outcome.err;
  }
  EXPECT_EQ(tree.read("A/docs/guide.html"), "the user's own");
  EXPECT_EQ(tree.read("A/docs/img.png"), "the user's own");
  EXPECT_FALSE(tree.has("A/index.html"));
  EXPECT_FALSE(tree.has("index.html"));
  EXPECT_TRUE(fs::is_symlink(tree.path("out/docs")));
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.path("out")), fs::directory_iterator()), 1);

  // A site around a folder whose tree lands beside it, not in it, is made.
  const Tree beside;
  beside.write("docs/a.md", "# A\n\n![i](img.png)\n");
  beside.write("docs/img.png", "png");
  const Outcome around = beside.run("-o . docs");
  EXPECT_EQ(around.status, 0) << around.err;
  EXPECT_EQ(beside.files("docs"), (std::vector<std::string>{"a.md", "img.png"}));
  EXPECT_TRUE(beside.has("a.html") && beside.has("img.png") && beside.has("index.html"));

  // Nor over a file given by itself (a copy of docs/NOTES would land on ./NOTES), nor inside a
  // folder given through what such a file refers to: known only once its page is made, refused then.
  const Tree given;
  given.write("NOTES", "the input\n\n![inside](docs/img.png)\n");
  given.write("docs/a.md", "[notes](NOTES)\n");
  given.write("docs/NOTES", "another");
  given.write("docs/img.png", "png");
  const Outcome over = given.run("-o . docs NOTES");
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("tolvu: will not write ./NOTES over its input NOTES\n"), std::string::npos) << over.err;
  EXPECT_NE(over.err.find("tolvu: will not write ./docs/img.png inside docs, which the site is made from\n"),
            std::string::npos)
      << over.err;
  EXPECT_EQ(given.read("NOTES"), "the input\n\n![inside](docs/img.png)\n");
  EXPECT_EQ(given.files("docs"), (std::vector<std::string>{"NOTES", "a.md", "img.png"}));
  EXPECT_TRUE(given.has("a.html") && given.has("NOTES.html"));
}

TEST(Site, ReadsPagesAsTheServerDoes) {
  const Tree tree;
  tree.write("docs/a.md", "# A\n");
  tree.write("docs/ten.md", "0123456789");
  tree.write("docs/eleven.md", "0123456789\n");
  tree.write("docs/huge.md", "");
  fs::resize_file(tree.path("docs/huge.md"), std::uintmax_t{20} << 30);  // sparse, as archives unpack
  const Outcome outcome = tree.run("-o site docs");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "tolvu: cannot read docs/huge.md: larger than 67108864 bytes\n");
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"a.html", "eleven.html", "index.html", "ten.html"}));

  const Outcome small = tree.run("--max-size 10 -o small docs");
  EXPECT_EQ(small.status, 1);
  for (const std::string name : {"eleven", "huge"})
    EXPECT_NE(small.err.find("tolvu: cannot read docs/" + name + ".md: larger than 10 bytes\n"), std::string::npos)
        << small.err;
  EXPECT_EQ(tree.files("small"), (std::vector<std::string>{"a.html", "index.html", "ten.html"}));

  // A file given by itself is read as given, and only when it is a regular file.
  const Outcome device = tree.run("-o device docs /dev/null");
  EXPECT_EQ(device.status, 1);
  EXPECT_NE(device.err.find("tolvu: cannot read /dev/null: not a regular file\n"), std::string::npos) << device.err;
  EXPECT_TRUE(tree.has("device/a.html"));

  const struct {
    std::string arguments, message;
  } usage[] = {
      {"--max-size 10 docs/a.md", "tolvu: --max-size is for a site: give a folder among the FILEs\n"},
      {"--max-size ten -o x docs", "tolvu: --max-size: 'ten' is not a number of bytes\n"},
      {"--max-size -1 -o x docs", "tolvu: --max-size: '-1' is not a number of bytes\n"},
  };
  for (const auto& c : usage) {
    const Outcome refused = tree.run(c.arguments);
    EXPECT_EQ(refused.status, 2) << c.arguments;
    EXPECT_TRUE(refused.err.starts_with(c.message)) << c.arguments << "\n" << refused.err;
  }
  EXPECT_FALSE(tree.has("x"));
}

TEST(Site, APageSwappedWhileTheSiteIsWrittenIsTold) {
  const Tree tree;
  tree.write("docs/a.md", "# A\n");
  tree.write("docs/b.md", "# B\n");
  SiteJob job;
  job.inputs = {tree.path("docs")};
  job.site = tree.path("site");
  const auto planned = planSite(job);
  ASSERT_TRUE(std::holds_alternative<SitePlan>(planned));
  // A pipe that no one writes to would read as an empty page; a link could lead anywhere.
  const auto swaps = {+[](const std::string& path) { return ::mkfifo(path.c_str(), 0644); },
                      +[](const std::string& path) { return ::symlink("/dev/zero", path.c_str()); }};
  for (const auto swap : swaps) {
    fs::remove(tree.path("docs/a.md"));
    ASSERT_EQ(swap(tree.path("docs/a.md")), 0);
    testing::internal::CaptureStderr();
    const int status = writeSite(job, std::get<SitePlan>(planned));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("tolvu: cannot read " + tree.path("docs/a.md") + ": not a regular file\n"), std::string::npos)
        << err;
    EXPECT_TRUE(tree.has("site/b.html") && tree.has("site/index.html"));
    EXPECT_FALSE(tree.has("site/a.html"));
  }
}

TEST(Site, TellsWhatItCannotRead) {
  const Tree tree;
  tree.write("docs/a.md", "# A\n\n![locked](locked.png) ![open](open.png) [private](private/p.md)\n");
  tree.write("docs/open.png", "png");
  tree.write("docs/locked.png", "secret");
  tree.write("docs/locked.md", "# Locked\n");
  tree.write("docs/private/p.md", "# Private\n");
  for (const std::string name : {"docs/locked.png", "docs/locked.md", "docs/private"})
    fs::permissions(tree.path(name), fs::perms::none);
  const Outcome outcome = tree.run("--no-config -o site docs", true);
  EXPECT_EQ(outcome.status, 1);
  for (const std::string name : {"private", "locked.md", "locked.png"})
    EXPECT_NE(outcome.err.find("tolvu: cannot read docs/" + name + ": Permission denied\n"), std::string::npos)
        << name << "\n"
        << outcome.err;
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"a.html", "index.html", "open.png"}));
}

TEST(Site, TwoSourcesForOnePlace) {
  const Tree tree;
  tree.write("a/x.md", "# X\n");
  tree.write("a/x.html", "<p>the raw page</p>");
  tree.write("b/index.md", "# Index\n");
  tree.write("b/index.html", "<p>the raw index</p>");
  tree.write("c/sub.md", "# Sub\n");
  tree.write("c/sub.html/y.md", "# Y\n");
  tree.write("d1/x.md", "# X\n");
  tree.write("d2/x.md", "# X too\n");
  const struct {
    std::string arguments, message;
  } refused[] = {
      {"-o site a", "a/x.md and a/x.html would both be written to site/x.html"},
      {"-o site b", "b/index.md and b/index.html would both be written to site/index.html"},
      {"-o site c", "c/sub.md and c/sub.html/ would both be written to site/sub.html"},
      {"-o site d1 d2", "d1/x.md and d2/x.md would both be written to site/x.html"},
  };
  for (const auto& c : refused) {
    const Outcome outcome = tree.run(c.arguments);
    EXPECT_EQ(outcome.status, 2) << c.arguments;
    EXPECT_TRUE(outcome.err.starts_with("tolvu: " + c.message + "\n")) << c.arguments << "\n" << outcome.err;
  }
  EXPECT_FALSE(tree.has("site"));

  // A folder's own index.html is its index, copied as it is; a link to a page's .html is no copy.
  tree.write("r/index.html", "<p>own index</p>");
  tree.write("r/a.md", "[sub](sub/) [b](sub/b.html) [raw](sub/raw.html)\n");
  tree.write("r/sub/index.html", "<p>own sub index</p>");
  tree.write("r/sub/b.md", "# B\n");
  tree.write("r/sub/raw.html", "<p>raw</p>");
  const Outcome own = tree.run("-o own r");
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.err, "");
  EXPECT_EQ(tree.files("own"),
            (std::vector<std::string>{"a.html", "index.html", "sub/b.html", "sub/index.html", "sub/raw.html"}));
  EXPECT_EQ(tree.read("own/index.html"), "<p>own index</p>");
  EXPECT_EQ(tree.read("own/sub/index.html"), "<p>own sub index</p>");
  EXPECT_EQ(addresses(tree.read("own/a.html")),
            (std::vector<std::string>{"sub/index.html", "sub/b.html", "sub/raw.html"}));

  // Two folders given with a file for one place: the first given is copied, the other told.
  tree.write("top/d/a.md", "![logo](logo.png)\n");
  tree.write("top/d/logo.png", "d's");
  tree.write("top/README.md", "![logo](logo.png)\n");
  tree.write("top/logo.png", "the top's");
  const Outcome copies = tree.run("-o copies top/d top/README.md");
  EXPECT_EQ(copies.status, 1);
  EXPECT_EQ(copies.err, "tolvu: top/d/logo.png and top/logo.png would both be written to copies/logo.png\n");
  EXPECT_EQ(tree.read("copies/logo.png"), "d's");
}

TEST(Site, NamesThatDifferOnlyInCase) {
  const Tree tree;
  tree.write("k/a.md", "# a\n");
  tree.write("k/A.md", "# A\n");
  tree.write("f/Sub/x.md", "# x\n");
  tree.write("f/sub/y.md", "# y\n");
  // On a disk that takes a.html and A.html for one file.
  const std::string caseNote = " (the site's disk does not tell letter case apart)";
  for (const auto& [folder, message] : {std::pair{"k", tree.path("k/A.md") + " and " + tree.path("k/a.md") +
                                                           " would both be written to " + tree.path("site/A.html")},
                                        std::pair{"f", tree.path("f/Sub") + "/ and " + tree.path("f/sub") +
                                                           "/ would both be written to " + tree.path("site/Sub")}}) {
    SiteJob job;
    job.inputs = {tree.path(folder)};
    job.site = tree.path("site");
    job.ignoresCase = true;
    const auto planned = planSite(job);
    ASSERT_TRUE(std::holds_alternative<SiteRefusal>(planned)) << folder;
    EXPECT_EQ(std::get<SiteRefusal>(planned).message, message + caseNote);
  }
  // This disk tells them apart: both are written, and its folders say so.
  const Outcome outcome = tree.run("-o site k");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"A.html", "a.html", "index.html"}));
  const int folder = ::open(tree.path("site").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(foldsLetterCase(folder), false);
  ::close(folder);
}

TEST(Site, LinksFollowTheRealTree) {
  const Tree tree;
  tree.write("docs/README.md",
             "[page](guide/page.md) [old](a_old_name/page.md#x) ![img](a_old_name/img.png) [alias](alias.md) "
             "[folder](a_old_name/)\n");
  tree.write("docs/guide/page.md", "# Page\n\n[up](../README.md) ![img](img.png)\n");
  tree.write("docs/guide/img.png", "png");
  tree.write("docs/notes.md", "# Notes\n");
  fs::create_symlink("guide", tree.path("docs/a_old_name"));
  fs::create_symlink("notes.md", tree.path("docs/alias.md"));
  const Outcome outcome = tree.run("-o site docs");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // Written once, under its own name; links through either name lead there.
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"README.html", "guide/img.png", "guide/index.html",
                                                          "guide/page.html", "index.html", "notes.html"}));
  EXPECT_EQ(addresses(tree.read("site/README.html")),
            (std::vector<std::string>{"guide/page.html", "guide/page.html#x", "guide/img.png", "notes.html",
                                      "guide/index.html"}));
  EXPECT_EQ(addresses(tree.read("site/guide/page.html")), (std::vector<std::string>{"../README.html", "img.png"}));
}

TEST(Site, NamesAsLongAsTheDiskAllowsAndSrcsetImages) {
  const Tree tree;
  const std::string name(248, 'n'), image(251, 'i');  // n...n.html and i...i.png: 253 and 255 bytes
  tree.write("docs/" + name + ".md", "# Long\n\n![long](" + image + ".png)\n");
  tree.write("docs/" + image + ".png", "png");
  tree.write("docs/picture.md",
             "<picture><source srcset=\"wide.png 2x, narrow.png 1x\"><img src=\"fallback.png\" alt=\"\"></picture>\n");
  for (const std::string file : {"wide.png", "narrow.png", "fallback.png"}) tree.write("docs/" + file, file);
  const Outcome outcome = tree.run("--dialect github --no-nav -o site docs");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(tree.files("site"), (std::vector<std::string>{"fallback.png", image + ".png", "index.html", "narrow.png",
                                                          name + ".html", "picture.html", "wide.png"}));
  EXPECT_EQ(tree.read("site/wide.png"), "wide.png");
  // The page is the page of its file: the addresses already lead to the copies.
  EXPECT_EQ(tree.read("site/picture.html"), tree.run("--dialect github docs/picture.md").out);
  // So with one file: its page's temporary name fits too.
  const std::string output(250, 'o');
  const Outcome one = tree.run("-o " + output + ".html docs/picture.md");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(tree.has(output + ".html"));
}

// Thousands of folders deep (twice the kernel's limit on a path) and a folder of many pages, in the
// time that each level and page takes, not each level again for each one.
TEST(PathologicalSite, DeepAndWide) {
  const Tree tree;
  constexpr int kDepth = 2000;
  tree.write("deep/top.md", "# Top\n");
  int fd = ::open(tree.path("deep").c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "dir", 0755), 0);
    const int next = ::openat(fd, "dir", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  std::string up;
  for (int level = 0; level < kDepth; ++level) up += "../";
  const auto writeAt = [](int folder, const char* name, const std::string& bytes) {
    const int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
  };
  writeAt(fd, "x.md", "# Deep\n\n[top](" + up + "top.md) ![dot](dot.png)\n");
  writeAt(fd, "dot.png", "png");
  ::close(fd);
  for (int k = 0; k < 2000; ++k)
    tree.write("wide/p" + std::to_string(k) + ".md", "[next](p" + std::to_string((k + 1) % 2000) + ".md)\n");

  const Outcome deep = tree.run("-o site deep");
  EXPECT_EQ(deep.status, 0) << deep.err.substr(0, 500);
  fd = ::open(tree.path("site").c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < kDepth && fd >= 0; ++level) {
    const int next = ::openat(fd, "dir", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  std::string page;
  const int file = ::openat(fd, "x.html", O_RDONLY);
  char buffer[1 << 16];
  for (ssize_t got; file >= 0 && (got = ::read(file, buffer, sizeof buffer)) > 0;) page.append(buffer, got);
  EXPECT_EQ(addresses(page), (std::vector<std::string>{up + "top.html", "dot.png"}));
  struct stat info {};
  EXPECT_EQ(::fstatat(fd, "dot.png", &info, 0), 0);
  EXPECT_EQ(::fstatat(fd, "index.html", &info, 0), 0);
  if (file >= 0) ::close(file);
  ::close(fd);

  const Outcome wide = tree.run("-o wide-site wide");
  EXPECT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(tree.files("wide-site").size(), 2001u);
  EXPECT_EQ(addresses(tree.read("wide-site/p1999.html")), std::vector<std::string>{"p0.html"});
}
