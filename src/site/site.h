#pragma once
// Folders of Markdown (and files) as a static site that works from disk: a page for each Markdown
// file in the folders' trees, an index page for each folder, the files the pages refer to, and
// links between Markdown files made links between their pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tree/beneath.h"
#include "cli/output.h"
#include "preview/pipeline.h"
#include "preview/style.h"

namespace tolvu {

struct SiteJob {
  std::vector<std::string> inputs;  // folders and files, as given; at least one folder
  std::string site;                 // the folder the site goes to, made when missing
  RenderOptions options;
  bool body = false;  // only the body HTML of each page
  PreviewStyle style;
  std::uintmax_t maxSize = kDefaultMaxFileSize;  // the largest page or file that is read
  std::string cssPath;                           // the user stylesheet's file, which nothing is written over
  // Whether the site's disk takes names that differ only in letter case for one; nullopt asks it.
  std::optional<bool> ignoresCase;
  bool nav = true;      // pages and indexes carry the navigation: breadcrumbs, the folder's pages, previous and next
  bool strict = false;  // a link to a missing page or file fails the run (status 1)
};

// Where a site's files come from: a folder given, or the folder of a file given.
struct SiteRoot {
  std::string given;     // as on the command line
  std::string realPath;  // where the kernel says the folder lies
  UniqueFd folder;
  bool mirrored = false;  // a folder given, whose tree the site repeats
  FileId id;
};

struct SitePage {
  std::size_t root = 0;
  std::string source;  // below its root, as it is opened: "sub/notes.md"
  std::string place;   // the real folder below its root that its addresses start from: "sub"
  std::string output;  // below the site: "sub/notes.html"
  std::string shown;   // as messages name it: "docs/sub/notes.md"
  std::uintmax_t size = 0;
  bool throughLink = false;  // `source` ends in a symbolic link, followed beneath the root
};

// A folder of the site, which gets an index: the top, and every folder above a page of a folder given.
struct SiteFolder {
  std::string output;                // below the site: "" for its top, "sub"
  std::string shown;                 // as messages name it: "docs/sub"
  std::vector<std::size_t> pages;    // the pages written in it
  std::vector<std::string> folders;  // the names of its sub-folders in the site
  // A file of the tree named index.html, copied as its index: the root and the path below it.
  std::optional<std::pair<std::size_t, std::string>> ownIndex;
  bool madeIndex = false;  // neither a page nor a file of its own is its index.html: one is made
};

struct SitePlan {
  std::vector<SiteRoot> roots;
  std::vector<SitePage> pages;
  std::vector<SiteFolder> folders;                        // each after the folder it is in
  std::unordered_map<std::string, std::size_t> pageAt;    // a page by the real path of its source
  std::unordered_map<std::string, std::string> folderAt;  // a folder of the site by the real path it repeats
  // The real path that a symbolic link below a root leads to (a folder, or a page), by the link's own
  // path: addresses through the link lead where it does.
  std::unordered_map<std::string, std::string> linkAt;
  std::vector<std::pair<FileId, std::string>> inputs;  // files read as given, which nothing is written over
  std::vector<std::string> failures;                   // what could not be read: "tolvu: cannot read ...\n"
  bool ignoresCase = false;
};

// Why a site is not made: a usage error (status 2) or a folder that cannot be read (status 1).
struct SiteRefusal {
  int status = 2;
  std::string message;  // without "tolvu: "
};

// Every page, folder and index of the site and where it goes, or why there is none: two sources for
// one place (a.md and a.markdown, a.md beside a.html, a.md and A.md on a disk that ignores case), the
// site inside a folder it is made from or a folder it is made from inside what the site writes, a
// symbolic link where the site needs a folder, a page over one of its inputs, a folder given that
// cannot be read. What cannot be read further down is listed in `failures`.
std::variant<SitePlan, SiteRefusal> planSite(const SiteJob& job);
// What a link or image address on page `page` becomes: the address of the page made from the
// Markdown file it names, or of the index of the folder it names; nullopt leaves it as it is. An
// address from "/" starts at the page's root (the folder given), as under the server.
// Symbolic links on its way are followed as the site's tree was read. A relative address of another
// file below the page's root is added to `copies` (its path below the root), to be copied to the
// site; the address is spelt afresh when, as written, it would not lead to the copy. An address
// below the root that leads to no page, folder or file there is added to `missing`, when given.
std::optional<std::string> siteAddress(const SitePlan& plan, std::size_t page, std::string_view address,
                                       std::vector<std::string>& copies, std::vector<std::string>* missing = nullptr);
// Whether the folder open as `folder` takes names that differ only in letter case for one, as far as
// its names, its flags or its file system tell; nullopt when nothing does.
std::optional<bool> foldsLetterCase(int folder);
// Writes the folders, the pages (on all cores, with progress as for many files), the indexes and
// the copies, all beneath the site's folder and never through a symbolic link; returns 0, or 1 when
// anything failed, each failure said on standard error.
int writeSite(const SiteJob& job, const SitePlan& plan);

}  // namespace tolvu
