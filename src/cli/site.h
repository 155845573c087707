#pragma once
// Folders of Markdown (and files) as a static site that works from disk: a page for each Markdown
// file in the folders' trees, an index page for each folder, the files the pages refer to, and
// links between Markdown files made links between their pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "cli/beneath.h"
#include "preview/pipeline.h"
#include "preview/style.h"

namespace tolvu {

struct SiteJob {
  std::vector<std::string> inputs;  // folders and files, as given; at least one folder
  std::string site;                 // the folder the site goes to, made when missing
  RenderOptions options;
  bool body = false;  // only the body HTML of each page
  PreviewStyle style;
};

// Where a site's files come from: a folder given, or the folder of a file given.
struct SiteRoot {
  std::string given;     // as on the command line
  std::string realPath;  // where the kernel says the folder lies
  UniqueFd folder;
  bool mirrored = false;  // a folder given, whose tree the site repeats
};

struct SitePage {
  std::size_t root = 0;
  std::string source;  // below its root: "sub/notes.md"
  std::string output;  // below the site: "sub/notes.html"
  std::string shown;   // as messages name it: "docs/sub/notes.md"
  std::uintmax_t size = 0;
};

struct SitePlan {
  std::vector<SiteRoot> roots;
  std::vector<SitePage> pages;
  std::vector<std::string> indexes;  // the folders below the site ("" for its top) that get a made index
  std::unordered_map<std::string, std::size_t> pageAt;    // a page by the real path of its source
  std::unordered_map<std::string, std::string> folderAt;  // a folder of pages by its real path
};

// Why a site is not made: a usage error (status 2) or a folder that cannot be read (status 1).
struct SiteRefusal {
  int status = 2;
  std::string message;  // without "tolvu: "
};

// Every page of the site and where it goes, or why there is none: two pages for one place, the
// site inside a folder it is made from, a page over one of its inputs, a folder that cannot be read.
std::variant<SitePlan, SiteRefusal> planSite(const SiteJob& job);
// What a link or image address on page `page` becomes: the address of the page made from the
// Markdown file it names, or of the index of the folder it names; nullopt leaves it as it is. A
// relative address of another file below the page's root is added to `copies` (its path below
// the root), to be copied to the site.
std::optional<std::string> siteAddress(const SitePlan& plan, std::size_t page, std::string_view address,
                                       std::vector<std::string>& copies);
// Writes the pages (on all cores, with progress as for many files), the indexes and the copies;
// returns 0, or 1 when anything failed, each failure said on standard error.
int writeSite(const SiteJob& job, const SitePlan& plan);

}  // namespace tolvu
