#pragma once
// The navigation around a served page and a page of the static site: breadcrumbs from the folder's
// root, the folder's pages and sub-folders beside the text (folded above it on a narrow window),
// previous and next page; and a folder's own page: its listing, then its README rendered under it.
// All of it is HTML and CSS: no script.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/rules.h"

namespace tolvu {

// Names in the order people count them: runs of digits by their value ("chapter2" before
// "chapter10"), letters without regard to case; byte order breaks ties.
bool naturalLess(std::string_view a, std::string_view b);
// Folders first, then files, each in natural order: the order of an index and of previous and next.
void sortEntries(std::vector<IndexEntry>& entries);
// The entry a folder's page shows rendered under its listing: index.md first, then README.md,
// readme.md, README.markdown (and any other README with a Markdown extension); none when absent.
std::optional<std::size_t> folderReadme(const std::vector<IndexEntry>& entries);

// How many bytes at a document's start documentTitle reads.
inline constexpr std::size_t kTitleBytes = 16 * 1024;
// The text of a document's first heading (ATX or setext, past front matter and outside fenced code),
// within its first kTitleBytes, with emphasis, code and link marks left out; empty when there is
// none. It is the document's own text, untrusted: escape it to show it.
std::string documentTitle(std::string_view bytes);
// True when a source reads as something else in Tolvu's dialect than in GitHub's: front matter at
// its start, or lines (outside fenced code) that open an HTML comment or raw HTML, or that define a
// reference link.
bool readsBetterAsGithub(std::string_view bytes);
// A link address with `query` (without "?", already chosen by carriedQuery) added, when it leads to
// a Markdown page or a folder of this server (relative or from "/", with no query of its own);
// nullopt leaves the address as it is.
std::optional<std::string> withCarriedQuery(std::string_view address, std::string_view query);

// One folder as its navigation shows it.
struct FolderView {
  std::string siteTitle;            // the root folder's name: the first breadcrumb
  std::vector<std::string> path;    // the folder's path below the root, one name per segment
  std::vector<IndexEntry> entries;  // its sub-folders and Markdown files, as sortEntries orders them
  std::string query;                // carried on every served link (without "?"); empty on a site
  IndexLinks links = IndexLinks::served;
  int widthPixels = 720;  // the page's column width, which the navigation lines up with
};
// The page the navigation frames: one of the folder's files, or the folder's own page.
struct NavPage {
  std::string name;   // the file's name in the folder; empty for the folder's page
  std::string title;  // its document's title (unescaped); the file name when empty
  // Served pages: the same page in the other dialect, its address relative to the page, and the
  // dialect it is in now. Empty on a site, which has no switch.
  std::string otherDialect;
  Dialect dialect = Dialect::tolvu;
  bool githubNotice = false;  // the quiet line that offers GitHub's dialect
  bool alone = false;         // served by itself, without its folder: only the switch and the notice
};
// The pieces that go around a page: `style` into its head, `top` before its article, `bottom`
// after it.
struct NavFrame {
  std::string style, top, bottom;
};
NavFrame navigationFrame(const FolderView& folder, const NavPage& page);
// `page` (the program's page, whose head piece is its first `headLength` bytes) with the frame
// around its article.
std::string framedPage(std::string page, std::size_t headLength, const NavFrame& frame);
// The body of a folder's listing: the folder's name as its heading, then a table of its sub-folders,
// its pages (each by its title, its file name beside it) and, when served, its other files, so that
// a folder without Markdown is no dead end.
std::string folderListing(const FolderView& folder);
// A page of the program's own words (a folder's page, a 404) marked as English, as screen readers
// need: its <html> gets lang="en". A document's page is left as it is: its language is its own.
std::string inEnglish(std::string page);

}  // namespace tolvu
