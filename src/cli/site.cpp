/*
 * Works in two stages. planSite opens the inputs, walks the folders given, settles where pages go
 * and refuses clashes, all without writing; writeSite then takes that plan and makes the files.
 * While a page renders, siteAddress looks its links up in the plan's two maps and gathers the
 * other files it needs, which are copied once the page is done. The plan stays unchanged during
 * writing, so the worker threads read it without a lock; the sets of claimed paths do change and
 * are guarded by a mutex. Indexes come last, after the threads have joined.
 */
#include "cli/site.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "cli/names.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/render_file.h"
#include "cli/serve_rules.h"
#include "markdown/addresses.h"
#include "preview/page.h"
#include "text/html.h"
#include "text/utf.h"

namespace tolvu {

namespace {

// Empty segments are dropped, so "/a//b/" gives "a" and "b", and an absolute path looks like a
// relative one. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const auto slash = path.find('/');
    // A slash at 0 means an empty segment. With no slash left, substr takes the whole rest and the
    // next line ends the loop.
    if (slash != 0) segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// An empty side gives the other side alone, so "" can stand for the top folder without a stray "/"
// appearing. A folder that already ends in "/", such as the root, gets no second one.
std::string joined(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  std::string out(folder);
  if (out.back() != '/') out += '/';
  return out.append(name);
}

// An absolute path with "." and ".." worked out as an address's are: ".." at the top stays there.
std::string normalizedAbsolute(std::string_view path) {
  // "/a/./b/../../../c" keeps a and b, drops both again, ignores the third ".." and ends as "/c".
  // This works on the text alone and does not look at links on disk.
  std::vector<std::string_view> kept;
  for (const std::string_view segment : segmentsOf(path)) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (const std::string_view segment : kept) out.append("/").append(segment);
  return out.empty() ? "/" : out;
}

// `path` below `folder` (both normalised and absolute): "" for the folder itself, nullopt when not below.
std::optional<std::string> below(std::string_view folder, std::string_view path) {
  if (path == folder) return std::string();
  // The root needs its own case: the test below expects a "/" right after the folder's text, and
  // in "/a" that position holds the "a".
  if (folder == "/") return std::string(path.substr(1));
  // The slash test keeps "/docs2/x" from counting as below "/docs".
  if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
    return std::string(path.substr(folder.size() + 1));
  return std::nullopt;
}

// Gives "" both for "notes.md" and for "/notes.md"; a caller for whom the two differ has to look
// at the leading slash itself, as planSite does.
std::string_view folderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view nameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The way from the folder `from` to the file `to`, both below the site.
std::string relativeTo(std::string_view from, std::string_view to) {
  const auto fromSegments = segmentsOf(from), toSegments = segmentsOf(to);
  std::size_t common = 0;
  // The `+ 1` keeps the file's own name out of the comparison, so a folder of the same name is not
  // taken for it. From "a/b" to "a/c/d.html" one segment is shared, one "../" climbs out of b, and
  // the result is "../c/d.html".
  while (common < fromSegments.size() && common + 1 < toSegments.size() && fromSegments[common] == toSegments[common])
    ++common;
  std::string out;
  for (std::size_t k = common; k < fromSegments.size(); ++k) out += "../";
  for (std::size_t k = common; k < toSegments.size(); ++k) out.append(k > common ? "/" : "").append(toSegments[k]);
  return out;
}

std::string pageOutput(std::string_view source) { return joined(folderOf(source), pageName(nameOf(source)) + ".html"); }

// Where the kernel says the folder open as `fd` lies.
std::optional<std::string> realPathOf(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  // readlink cuts a long path short without an error and adds no terminator, so a completely
  // filled buffer is treated as a failure rather than as a path.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

// The real path `path` names or would name once made: its deepest existing folder's real path,
// and the rest as written.
std::string realOrPlannedPath(const std::string& path) {
  // Moves the last segment from `existing` to `rest` until realpath succeeds. For "out/new/site"
  // with just "out" on disk, `rest` grows to "site" and then "new/site", and is joined to the real
  // path of "out".
  std::string existing = path, rest;
  for (;;) {
    if (char* real = ::realpath(existing.empty() ? "." : existing.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      return normalizedAbsolute(joined(out, rest));
    }
    while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
    const auto slash = existing.rfind('/');
    // A bare name that does not exist yet would be made in the current folder, so the search goes
    // on from ".".
    if (slash == std::string::npos) {
      rest = joined(existing, rest);
      existing = ".";
      continue;
    }
    rest = joined(existing.substr(slash + 1), rest);
    // For "/new" the parent is "/"; the empty string substr would give here stands for the current
    // folder in the realpath call.
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
}

// Adds the Markdown files below the folder `root` to `pages`. Hidden names are left out, and links
// are followed only where they stay below the root; each real folder is read once, so no loop of
// links makes the walk go round.
void addTree(const SitePlan& plan, std::size_t root, std::vector<SitePage>& pages) {
  // The walk keeps its own stack instead of recursing. An entry pairs a path below the root with
  // an open descriptor, and names are looked up relative to that descriptor.
  const int rootFd = plan.roots[root].folder.get();
  std::set<std::pair<dev_t, ino_t>> seen;
  struct stat info {};
  if (::fstat(rootFd, &info) != 0) return;
  // The root is marked first, so a link leading back to it is not read as a new folder.
  seen.insert({info.st_dev, info.st_ino});
  std::vector<std::pair<std::string, UniqueFd>> folders;
  // The stack closes the descriptors it owns, so it gets a duplicate and the plan's own root
  // descriptor stays open for later reads.
  folders.emplace_back("", UniqueFd(::dup(rootFd)));
  while (!folders.empty()) {
    auto [relative, folder] = std::move(folders.back());
    folders.pop_back();
    // closedir also closes the descriptor given to fdopendir. Listing through a duplicate leaves
    // `folder` usable for the fstatat and openat calls below.
    const int listingFd = ::dup(folder.get());
    DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
    if (!listing) {
      // When fdopendir fails, the descriptor still belongs to the caller.
      if (listingFd >= 0) ::close(listingFd);
      continue;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
      if (!isHiddenName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    // readdir promises no order; sorting makes the order of pages within a folder repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = joined(relative, name);
      // The link itself is examined, not what it points to, so that links can take the separate
      // path below.
      if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      UniqueFd target;
      if (S_ISLNK(info.st_mode)) {
        // Opened from the root with the full relative path, not from the current folder, so the
        // root is the limit. `info` then describes the target, and the type tests and the size
        // below apply to it.
        target = openVisibleBeneath(rootFd, path);
        if (!target || ::fstat(target.get(), &info) != 0) continue;
      }
      if (S_ISDIR(info.st_mode)) {
        // Device and inode identify a folder whatever path led to it. Only folders are tracked
        // this way: a file reachable by two names yields two pages.
        if (!seen.insert({info.st_dev, info.st_ino}).second) continue;
        // A link's target is already open. A plain folder is opened here, and O_NOFOLLOW makes
        // that fail if the name has become a link since it was examined.
        if (!target)
          target = UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (target) folders.emplace_back(path, std::move(target));
      } else if (S_ISREG(info.st_mode) && isMarkdownName(name)) {
        // The name tested is the one in the tree, so a link needs a Markdown name of its own,
        // whatever its target is called.
        pages.push_back({root, path, pageOutput(path), joined(plan.roots[root].given, path),
                         static_cast<std::uintmax_t>(info.st_size)});
      }
    }
  }
}

// `given` is kept for messages while `folder` is what gets opened; they differ for a file given by
// itself. `error` is set only when nullopt is returned.
std::optional<SiteRoot> openRoot(const std::string& given, const std::string& folder, bool mirrored, int& error) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    error = errno;
    return std::nullopt;
  }
  const auto real = realPathOf(fd.get());
  if (!real) {
    error = ENAMETOOLONG;
    return std::nullopt;
  }
  return SiteRoot{given, *real, std::move(fd), mirrored};
}

// stat follows links, so a link to a folder counts as one. A path that cannot be examined gives
// false, and planSite then treats it as a file.
bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string sitePath(const SiteJob& job, std::string_view below) { return joined(job.site, below); }

}  // namespace

std::variant<SitePlan, SiteRefusal> planSite(const SiteJob& job) {
  SitePlan plan;
  // The site may not exist yet, so its planned real path is what gets compared with the roots
  // below.
  const std::string site = realOrPlannedPath(job.site);
  for (const std::string& input : job.inputs) {
    int error = 0;
    const bool mirrored = isFolder(input);
    const std::string folder = mirrored ? input : std::string(folderOf(input));
    // "/notes.md" and "notes.md" both have the folder "", so the leading slash decides between "/"
    // and the current folder, which openRoot takes "" to mean.
    auto root =
        openRoot(input, mirrored ? input : (folder.empty() && input.starts_with('/') ? "/" : folder), mirrored, error);
    if (!root)
      return SiteRefusal{1, "cannot read " + quotedName(mirrored ? input : folder) + ": " + std::strerror(error)};
    // `below` also yields a value, "", when the two are the same folder, so this refuses the input
    // folder itself as well as places inside it. Roots of single files are exempt, and a site may
    // lie beside them.
    if (mirrored && below(root->realPath, site))
      return SiteRefusal{2, "will not write the site " + quotedName(job.site) + " inside " + quotedName(input) +
                                ", which it is made from"};
    plan.roots.push_back(std::move(*root));
    // Pages refer to their root by index because the vector can move its elements as later inputs
    // are added.
    const std::size_t index = plan.roots.size() - 1;
    if (mirrored) {
      addTree(plan, index, plan.pages);
    } else {
      struct stat info {};
      const std::string name(nameOf(input));
      // A file that cannot be examined still becomes a page, with size 0; the failure is reported
      // when writePage reads it.
      const auto size = ::stat(input.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
      plan.pages.push_back({index, name, pageName(name) + ".html", input, size});
    }
  }

  std::map<std::string, std::size_t> outputs;
  for (std::size_t k = 0; k < plan.pages.size(); ++k) {
    const SitePage& page = plan.pages[k];
    // emplace leaves an earlier entry in place, so `at` leads to the page that already holds the
    // output. Given "x/notes.md" and "y/notes.md" as files, both want "notes.html" at the top and
    // the plan is refused.
    const auto [at, fresh] = outputs.emplace(page.output, k);
    if (!fresh)
      return SiteRefusal{2, quotedName(plan.pages[at->second].shown) + " and " + quotedName(page.shown) +
                                " would both be written to " + quotedName(sitePath(job, page.output))};
    const SiteRoot& root = plan.roots[page.root];
    // When one file is reached through two inputs, emplace keeps the earlier page and links lead
    // there. The key uses the path as walked below the root, which is also how siteAddress builds
    // its target.
    plan.pageAt.emplace(normalizedAbsolute(joined(root.realPath, page.source)), k);
    if (!root.mirrored) {
      // A file given by itself is read as given; its page must not land on it.
      const auto input = fileId(page.shown), output = fileId(sitePath(job, page.output));
      if (input && output && *input == *output)
        return SiteRefusal{2, "will not write " + quotedName(sitePath(job, page.output)) + " over its input " +
                                  quotedName(page.shown)};
      continue;
    }
    // Every folder above a page of a folder given is a folder of the site, with an index.
    for (std::string_view folder = folderOf(page.output);; folder = folderOf(folder)) {
      plan.folderAt.emplace(normalizedAbsolute(joined(root.realPath, folder)), std::string(folder));
      // Tested after the entry is made, so that "" for the top is entered too before the loop
      // ends.
      if (folder.empty()) break;
    }
  }
  // A page at "sub/deep/x.html" adds "sub/deep", "sub" and "". Pages of single files count here
  // too, unlike in `folderAt`.
  std::set<std::string> folders = {""};  // the site's top has an index even when it has no page
  for (const SitePage& page : plan.pages)
    for (std::string_view folder = folderOf(page.output);; folder = folderOf(folder)) {
      folders.emplace(folder);
      if (folder.empty()) break;
    }
  // A folder whose own index.md (or the like) makes its index.html keeps that page.
  for (const std::string& folder : folders)
    if (!outputs.contains(joined(folder, "index.html"))) plan.indexes.push_back(folder);
  return plan;
}

// Splits off the query and fragment, decodes the path, resolves it against the source page's
// folder, then tries a page, a folder and finally a file to copy. The new address is relative to
// where the page is written, not to where its source lies.
std::optional<std::string> siteAddress(const SitePlan& plan, std::size_t pageIndex, std::string_view address,
                                       std::vector<std::string>& copies) {
  // Only a relative reference with a path: no scheme, no "/" or "//" at its start, not only a
  // fragment or a query.
  const std::size_t pathEnd = std::min(address.find_first_of("?#"), address.size());
  // "notes.md?x#top" becomes "notes.md" and "?x#top"; the suffix is put back unchanged on a
  // rewritten address.
  const std::string_view path = address.substr(0, pathEnd), suffix = address.substr(pathEnd);
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return std::nullopt;
  const auto colon = path.find(':');
  // A colon before the first slash marks a scheme, as in "mailto:x", while "a/b:c" is a path. With
  // no slash, find gives npos, which is larger than the position of any colon.
  if (colon != std::string_view::npos && colon < path.find('/')) return std::nullopt;
  const auto decoded = percentDecoded(path);
  // Checked again after decoding, since "%00" and "%5C" bring in characters that the raw text did
  // not show. A NUL would end the path early in system calls.
  if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos)
    return std::nullopt;

  const SitePage& page = plan.pages[pageIndex];
  const SiteRoot& root = plan.roots[page.root];
  // For the page "sub/a.md" under "/docs", "../b.md" becomes "/docs/b.md". The result may lie
  // outside this root and still match a page that came from another input.
  const std::string target = normalizedAbsolute(joined(joined(root.realPath, folderOf(page.source)), *decoded));
  const std::string_view last = nameOf(*decoded);
  // An address of this form names a folder, so it must not match a page even though normalising
  // removed the final slash.
  const bool folderLike = decoded->ends_with('/') || last == "." || last == "..";
  const std::string from(folderOf(page.output));
  if (const auto found = plan.pageAt.find(target); !folderLike && found != plan.pageAt.end()) {
    const std::string& output = plan.pages[found->second].output;
    const std::string way = relativeTo(from, output);
    // Written as it was, its extension changed, when that leads to the page (as it does between
    // pages of one folder given); else spelt out afresh.
    const auto dot = path.rfind('.'), slash = path.rfind('/'), lastDot = last.rfind('.');
    // The short form keeps the writer's own spelling and escapes, so it needs an extension that is
    // not itself escaped, no "%2F" hiding a slash, and a result that resolves to the page's
    // output. With "docs" and "other" both given, "../other/b.md" on a top page fails the last
    // test, as that page is at "b.html".
    const std::string swapped = joined(folderOf(*decoded), pageName(last) + ".html");
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
        lastDot != std::string_view::npos && path.substr(dot) == last.substr(lastDot) &&
        std::count(path.begin(), path.end(), '/') == std::count(decoded->begin(), decoded->end(), '/') &&
        normalizedAbsolute(joined("/" + from, swapped)) == "/" + output)
      return std::string(path.substr(0, dot)) + ".html" + std::string(suffix);
    return percentEncoded(way, true) + std::string(suffix);
  }
  // Normalising dropped any final slash, so "sub" and "sub/" both find the folder and lead to its
  // index.html.
  if (const auto found = plan.folderAt.find(target); found != plan.folderAt.end())
    return percentEncoded(relativeTo(from, joined(found->second, "index.html")), true) + std::string(suffix);
  // A Markdown file that has no page in the plan is left alone and is not copied as source.
  if (folderLike || isMarkdownName(last)) return std::nullopt;
  // The root itself, hidden paths and targets outside the root are passed over. The address can
  // stay as written because page and copy keep their places relative to each other.
  if (auto inside = below(root.realPath, target); inside && !inside->empty() && !hasHiddenSegment(*inside))
    copies.push_back(std::move(*inside));
  return std::nullopt;
}

namespace {

// Makes the folders of `relative` below the site, one at a time.
bool makeFolders(const SiteJob& job, std::string_view relative, std::string& failure) {
  // Starts from the site folder without making it; writeSite has done that before any page is
  // written.
  std::string path = job.site;
  for (const std::string_view segment : segmentsOf(relative)) {
    path = joined(path, segment);
    // An existing name is accepted because several threads may make the same folder at once, and
    // the loser of that race must go on.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      failure = "tolvu: cannot make the folder " + quotedName(path) + ": " + std::strerror(errno) + "\n";
      return false;
    }
  }
  return true;
}

// Returns "" at the end of the file and the reason otherwise. A read interrupted by a signal is
// tried again; on failure `bytes` keeps what had arrived.
std::string readAll(int fd, std::string& bytes) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Copies the file at `relative` below the root to the same place below the site: only a regular
// file, opened below the root; "" when done, or when there is nothing there to copy.
std::string copyFile(const SiteJob& job, const SiteRoot& root, const std::string& relative) {
  const UniqueFd source = openVisibleBeneath(root.folder.get(), relative);
  struct stat info {};
  // A link to something absent or not a regular file is no failure of the site; it is passed over
  // silently before any folder is made.
  if (!source || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::string failure;
  if (!makeFolders(job, folderOf(relative), failure)) return failure;
  const std::string shown = joined(root.given, relative);
  OutputFile out(sitePath(job, relative));
  if (!out.ok())
    return "tolvu: cannot write " + quotedName(out.displayName()) + ": " + std::strerror(out.error()) + "\n";
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return "tolvu: cannot read " + quotedName(shown) + ": " + std::strerror(errno) + "\n";
    }
    out.write(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  // Results of single writes are not tested in the loop; success is judged here. A read error
  // returns earlier, without a commit.
  if (!out.commit())
    return "tolvu: cannot write " + quotedName(out.displayName()) + ": " + std::strerror(out.error()) + "\n";
  return {};
}

// Renders one page with its links rewritten, and lists the files it refers to.
std::string writePage(const SiteJob& job, const SitePlan& plan, std::size_t index, std::vector<std::string>& copies) {
  const SitePage& page = plan.pages[index];
  const SiteRoot& root = plan.roots[page.root];
  std::string bytes;
  // Pages of a walked folder are opened below its root, as the walk did for links. A file named on
  // the command line is read by the path as given.
  if (root.mirrored) {
    const UniqueFd source = openVisibleBeneath(root.folder.get(), page.source);
    if (!source) return readFailure({page.shown, errno, std::strerror(errno)});
    if (const std::string reason = readAll(source.get(), bytes); !reason.empty())
      return readFailure({page.shown, 0, reason});
  } else {
    auto read = readDocument(page.shown);
    if (auto* error = std::get_if<ReadError>(&read)) return readFailure(*error);
    bytes = std::move(std::get<std::string>(read));
  }
  std::string failure;
  // Folders and output come after the source has been read in full, so an unreadable page leaves
  // nothing behind.
  if (!makeFolders(job, folderOf(page.output), failure)) return failure;
  OutputFile out(sitePath(job, page.output));
  if (!out.ok())
    return "tolvu: cannot write " + quotedName(out.displayName()) + ": " + std::strerror(out.error()) + "\n";
  // The callback holds references to `copies`, `plan` and `index`, and `rewrite` lives past the
  // render call below, so `copies` is complete only once rendering has ended.
  const AddressRewrite rewrite([&](std::string_view address) { return siteAddress(plan, index, address, copies); });
  const BodySink sink = [&out](std::string_view html) { out.write(html); };
  if (job.body) renderDocumentBody(std::move(bytes), job.options, sink);
  else renderPage(std::move(bytes), escapedTitle(page.source), job.options, job.style, sink);
  if (!out.commit())
    return "tolvu: cannot write " + quotedName(out.displayName()) + ": " + std::strerror(out.error()) + "\n";
  return {};
}

std::string writeIndex(const SiteJob& job, const SitePlan& plan, const std::string& folder) {
  std::vector<IndexEntry> entries;
  std::set<std::string> subfolders;
  for (const SitePage& page : plan.pages) {
    // `below` works on absolute paths, so both sides get a "/"; the top folder "" becomes "/" and
    // matches every page. For the folder "sub", "sub/deep/x.html" leaves "deep/x.html" and so
    // lists the subfolder "deep".
    const auto inside = below("/" + folder, "/" + page.output);
    if (!inside) continue;
    // The set lists a subfolder once however many pages it holds; pages directly in the folder
    // appear under their source names.
    if (const auto slash = inside->find('/'); slash != std::string::npos) subfolders.insert(inside->substr(0, slash));
    else entries.push_back({std::string(nameOf(page.source)), false, page.size});
  }
  for (const std::string& name : subfolders) entries.push_back({name, true, 0});
  const std::string title = folder.empty() ? "/" : "/" + folder + "/";
  std::string html;
  if (!job.body) html = pageHead(text::toUtf8(text::escaped(text::decodeUtf8(title))), job.style);
  html += indexBody(title, std::move(entries), "", IndexLinks::written);
  if (!job.body) html += kPageTail;
  std::string failure;
  if (!makeFolders(job, folder, failure)) return failure;
  OutputFile out(sitePath(job, joined(folder, "index.html")));
  out.write(html);
  if (!out.commit())
    return "tolvu: cannot write " + quotedName(out.displayName()) + ": " + std::strerror(out.error()) + "\n";
  return {};
}

}  // namespace

int writeSite(const SiteJob& job, const SitePlan& plan) {
  // mkdir makes one level, so the folder above the site must already exist.
  if (!isFolder(job.site) && ::mkdir(job.site.c_str(), 0777) != 0) {
    std::fprintf(stderr, "tolvu: cannot make the folder %s: %s\n", quotedName(job.site).c_str(), std::strerror(errno));
    return 1;
  }
  // What is written below the site, and what a copy must leave alone: pages and indexes win.
  std::mutex claimedMutex;
  std::set<std::pair<std::size_t, std::string>> copied;  // by root and path below it
  std::set<std::string> claimed;
  for (const SitePage& page : plan.pages) claimed.insert(page.output);
  for (const std::string& folder : plan.indexes) claimed.insert(joined(folder, "index.html"));

  Progress progress(plan.pages.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    // The atomic increment hands an index to one thread alone. Threads that find no work left push
    // `next` past the end, which the bound check absorbs.
    for (std::size_t i; (i = next++) < plan.pages.size();) {
      const SitePage& page = plan.pages[i];
      progress.started(page.shown);
      std::vector<std::string> copies;
      std::string failure = writePage(job, plan, i, copies);
      // Taken before the copies run: a page whose copies fail still counts as written, although
      // its failure is reported.
      const bool written = failure.empty();
      for (const std::string& copy : copies) {
        {
          // The lock covers the claim, not the copying, so slow files do not hold up other
          // threads. If two roots have a file at the same relative path, the first claim wins.
          std::lock_guard lock(claimedMutex);
          if (!copied.insert({page.root, copy}).second || !claimed.insert(copy).second) continue;
        }
        failure += copyFile(job, plan.roots[page.root], copy);
      }
      if (!failure.empty()) failed = true;
      progress.finished(failure, written);
    }
  };
  // hardware_concurrency may return 0, hence the lower bound of 1. Eight cores and three pages
  // give three workers; no pages give one.
  const std::size_t workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                                    std::max<std::size_t>(1, plan.pages.size()));
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread is a worker too.
  for (std::size_t k = 1; k < workers; ++k) threads.emplace_back(work);
  work();
  // The threads use this function's locals by reference, so they must end before it returns.
  for (auto& thread : threads) thread.join();
  for (const std::string& folder : plan.indexes)
    if (const std::string failure = writeIndex(job, plan, folder); !failure.empty()) {
      std::fputs(failure.c_str(), stderr);
      failed = true;
    }
  return failed ? 1 : 0;
}

}  // namespace tolvu
