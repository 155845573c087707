#include "site/site.h"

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
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "platform/platform.h"
#include "tree/names.h"
#include "cli/progress.h"
#include "cli/render_file.h"
#include "tree/nav.h"
#include "tree/rules.h"
#include "markdown/addresses.h"
#include "preview/page.h"
#include "text/html.h"
#include "text/utf.h"

namespace tolvu {

namespace {

std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (slash != 0) segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

std::string joined(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  std::string out(folder);
  if (out.back() != '/') out += '/';
  return out.append(name);
}

// An absolute path with "." and ".." worked out as an address's are: ".." at the top stays there.
std::string normalizedAbsolute(std::string_view path) {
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
  if (folder == "/") return std::string(path.substr(1));
  if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
    return std::string(path.substr(folder.size() + 1));
  return std::nullopt;
}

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
  while (common < fromSegments.size() && common + 1 < toSegments.size() && fromSegments[common] == toSegments[common])
    ++common;
  std::string out;
  for (std::size_t k = common; k < fromSegments.size(); ++k) out += "../";
  for (std::size_t k = common; k < toSegments.size(); ++k) out.append(k > common ? "/" : "").append(toSegments[k]);
  return out;
}

// Whether the relative path `address`, read from the site's folder `from`, leads to `to` below the
// site; one that climbs above the site's top leaves it.
bool leadsTo(std::string_view from, std::string_view address, std::string_view to) {
  std::vector<std::string_view> kept = segmentsOf(from);
  for (const std::string_view segment : segmentsOf(address)) {
    if (segment == ".") continue;
    if (segment != "..") kept.push_back(segment);
    else if (kept.empty()) return false;
    else kept.pop_back();
  }
  const std::vector<std::string_view> wanted = segmentsOf(to);
  return kept == wanted;
}

std::string pageOutput(std::string_view source) { return joined(folderOf(source), pageName(nameOf(source)) + ".html"); }

// Where the kernel says the folder open as `fd` lies.
std::optional<std::string> realPathOf(int fd) { return platform::descriptorPath(fd); }

// The real path `path` names or would name once made: its deepest existing folder's real path,
// and the rest as written.
std::string realOrPlannedPath(const std::string& path) {
  std::string existing = path, rest;
  for (;;) {
    if (char* real = ::realpath(existing.empty() ? "." : existing.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      return normalizedAbsolute(joined(out, rest));
    }
    while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
    const auto slash = existing.rfind('/');
    if (slash == std::string::npos) {
      rest = joined(existing, rest);
      existing.assign(1, '.');  // = "." here trips GCC 12's -Wrestrict at -O3
      continue;
    }
    rest = joined(existing.substr(slash + 1), rest);
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
}

std::string lowerAscii(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool isHtmlName(std::string_view name) { return lowerAscii(nameOf(name)).ends_with(".html"); }

std::string cannotRead(std::string_view shown, std::string_view reason) {
  return "tolvu: cannot read " + quotedName(shown) + ": " + std::string(reason) + "\n";
}

std::string cannotWrite(std::string_view shown, int error) {
  return "tolvu: cannot write " + quotedName(shown) + ": " + std::strerror(error) + "\n";
}

// A link that cannot be followed for a reason of its own (it leads nowhere, outside the folder or
// round in a loop) is left as it is, as a link to a missing file is; any other failure is told.
bool isBrokenLink(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV; }

// Reads the real tree below a folder given, folder by folder, each opened through real folders only:
// from the folder read just before when it is one of its sub-folders, else from the root. No number
// of levels holds more than a few descriptors, goes past the kernel's limit on a path, or costs more
// than a step a level along a chain. Then follows the symbolic links it met.
class TreeWalk {
 public:
  TreeWalk(SitePlan& plan, std::size_t root, std::map<std::string, std::vector<std::string>>& rawHtml)
      : plan_(plan), root_(root), rawHtml_(rawHtml) {}

  void run() {
    walk("");
    for (std::size_t k = 0; k < links_.size(); ++k) follow(links_[k]);
  }

 private:
  const SiteRoot& root() const { return plan_.roots[root_]; }
  std::string shown(std::string_view path) const { return joined(root().given, path); }
  std::string absolute(std::string_view path) const { return normalizedAbsolute(joined(root().realPath, path)); }
  void fail(std::string_view path, int error) {
    plan_.failures.push_back(cannotRead(shown(path), std::strerror(error)));
  }

  void addPage(std::string source, std::string place, std::string output, std::uintmax_t size, bool throughLink,
               const std::string& key) {
    plan_.pageAt.emplace(key, plan_.pages.size());
    plan_.pages.push_back({root_, std::move(source), std::move(place), std::move(output), {}, size, throughLink});
    plan_.pages.back().shown = shown(plan_.pages.back().source);
  }

  // Every folder below `start` (a real folder below the root) not read yet, depth first in name order.
  void walk(const std::string& start) {
    std::vector<std::string> pending = {start};
    while (!pending.empty()) {
      const std::string relative = std::move(pending.back());
      pending.pop_back();
      // A folder's first sub-folder is read next: opened from it, a chain of any depth costs one
      // step a level; any other from the root.
      const bool fromLast = lastFolder_ && !relative.empty() && folderOf(relative) == lastPath_;
      const int fd = fromLast ? openRealBeneath(lastFolder_.get(), nameOf(relative), O_RDONLY | O_DIRECTORY)
                              : openRealBeneath(root().folder.get(), relative, O_RDONLY | O_DIRECTORY);
      if (fd < 0) {
        fail(relative, -fd);
        continue;
      }
      UniqueFd folder(fd);
      struct stat info {};
      if (::fstat(folder.get(), &info) != 0) {
        fail(relative, errno);
        continue;
      }
      if (!seen_.insert({info.st_dev, info.st_ino}).second) continue;  // a folder mounted twice
      walked_.insert(relative);
      const int listingFd = ::dup(folder.get());
      DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
      if (!listing) {
        fail(relative, errno);
        if (listingFd >= 0) ::close(listingFd);
        continue;
      }
      std::vector<std::pair<std::string, unsigned char>> entries;
      errno = 0;
      while (const dirent* entry = ::readdir(listing)) {
        if (!isHiddenName(entry->d_name)) entries.emplace_back(entry->d_name, entry->d_type);
        errno = 0;
      }
      const int listed = errno;
      ::closedir(listing);
      if (listed != 0) fail(relative, listed);
      std::sort(entries.begin(), entries.end());
      std::vector<std::string> subfolders;
      for (auto& [name, type] : entries) {
        const std::string path = joined(relative, name);
        const bool markdown = isMarkdownName(name);
        if (type == DT_UNKNOWN || (type == DT_REG && markdown)) {
          if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(path, errno);
            continue;
          }
          type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : 0;
        }
        if (type == DT_DIR) subfolders.push_back(path);
        else if (type == DT_LNK) links_.push_back(path);
        else if (type == DT_REG && markdown)
          addPage(path, relative, pageOutput(path), static_cast<std::uintmax_t>(info.st_size), false, absolute(path));
        else if (type == DT_REG && isHtmlName(name)) rawHtml_[relative].push_back(shown(path));
      }
      for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
      lastFolder_ = std::move(folder);
      lastPath_ = relative;
    }
  }

  // A symbolic link below the root that leads to a folder or a Markdown file beneath it: the real
  // place it leads to stands for it (read first, when the tree's walk could not reach it).
  void follow(const std::string& path) {
    const UniqueFd target = openVisibleBeneath(root().folder.get(), path);
    struct stat info {};
    if (!target || ::fstat(target.get(), &info) != 0) {
      if (!isBrokenLink(errno)) fail(path, errno);
      return;
    }
    const bool folder = S_ISDIR(info.st_mode);
    if (!folder && !(S_ISREG(info.st_mode) && isMarkdownName(nameOf(path)))) return;
    const auto real = pathBelow(root().folder.get(), target.get());
    if (!real) {
      fail(path, ENAMETOOLONG);
      return;
    }
    const std::string key = absolute(*real), link = absolute(path);
    if (folder) {
      if (!walked_.contains(*real)) walk(*real);
    } else if (!plan_.pageAt.contains(key)) {
      const auto size = static_cast<std::uintmax_t>(info.st_size);
      if (!isMarkdownName(nameOf(*real))) {
        // A Markdown name for a file of another: its page is the link's, its addresses the file's.
        addPage(path, std::string(folderOf(*real)), pageOutput(path), size, true, link);
        return;
      }
      addPage(*real, std::string(folderOf(*real)), pageOutput(*real), size, false, key);
    }
    plan_.linkAt.emplace(link, key);
  }

  SitePlan& plan_;
  const std::size_t root_;
  std::map<std::string, std::vector<std::string>>& rawHtml_;  // raw .html files by the folder they are in
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::unordered_set<std::string> walked_;
  std::vector<std::string> links_;
  UniqueFd lastFolder_;  // the folder read last, at `lastPath_`
  std::string lastPath_;
};

std::optional<SiteRoot> openRoot(const std::string& given, const std::string& folder, bool mirrored, int& error) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  const auto real = realPathOf(fd.get());
  if (!real) {
    error = ENAMETOOLONG;
    return std::nullopt;
  }
  return SiteRoot{given, *real, std::move(fd), mirrored, FileId{info.st_dev, info.st_ino}};
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string sitePath(const SiteJob& job, std::string_view below) { return joined(job.site, below); }

// How messages name the file at `path` below a root: below the folder given, or beside the file given.
std::string shownBelow(const SiteRoot& root, std::string_view path) {
  return joined(root.mirrored ? std::string_view(root.given) : folderOf(root.given), path);
}

std::string swappedCase(std::string_view name) {
  std::string swapped(name);
  for (char& c : swapped)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return swapped;
}

// Whether the site's disk ignores letter case: asked of the site's folder, else of the folder it
// will be made in (a new folder is like the one it is made in); a disk that does not tell counts as
// one that keeps case apart.
bool siteIgnoresCase(const std::string& site) {
  struct stat siteInfo {};
  if (const UniqueFd fd(::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) {
    if (const auto folds = foldsLetterCase(fd.get())) return *folds;
    if (::fstat(fd.get(), &siteInfo) != 0) return false;
  }
  const std::string parent(folderOf(realOrPlannedPath(site)));
  const UniqueFd fd(::open(parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  // An empty site's folder that is a disk of its own says nothing of the one above it.
  if (!fd || ::fstat(fd.get(), &info) != 0 || (siteInfo.st_ino != 0 && info.st_dev != siteInfo.st_dev)) return false;
  return foldsLetterCase(fd.get()).value_or(false);
}

// What each name of a folder of the site stands for, to find two sources for one place.
class NameClaims {
 public:
  NameClaims(const SiteJob& job, bool ignoresCase) : job_(job), ignoresCase_(ignoresCase) {}
  // Claims `name` in the site's folder `folder` for `source`; the refusal when another has it.
  std::optional<SiteRefusal> claim(std::string_view folder, std::string_view name, const std::string& source) {
    const auto [at, fresh] = claims_.emplace(key(folder, name), std::pair{std::string(name), source});
    if (fresh) return std::nullopt;
    std::string message = quotedName(at->second.second) + " and " + quotedName(source) + " would both be written to " +
                          quotedName(sitePath(job_, joined(folder, at->second.first)));
    if (at->second.first != name) message += " (the site's disk does not tell letter case apart)";
    return SiteRefusal{2, std::move(message)};
  }
  bool claimed(std::string_view folder, std::string_view name) const { return claims_.contains(key(folder, name)); }

 private:
  std::string key(std::string_view folder, std::string_view name) const {
    std::string path = joined(folder, name);
    return ignoresCase_ ? lowerAscii(path) : path;
  }
  const SiteJob& job_;
  const bool ignoresCase_;
  std::unordered_map<std::string, std::pair<std::string, std::string>> claims_;  // name as written, its source
};

// The site's folders, from the pages of the folders given: every folder above one of those pages,
// and the top. Each folder is reached once from each root, however many pages lie below it.
void planFolders(SitePlan& plan) {
  std::map<std::string, SiteFolder> folders;
  for (const SiteRoot& root : plan.roots)
    if (root.mirrored && folders[""].shown.empty()) folders[""].shown = root.given;
  std::unordered_set<std::string> reached;  // by the root's number and the folder's path
  for (std::size_t k = 0; k < plan.pages.size(); ++k) {
    const SitePage& page = plan.pages[k];
    const SiteRoot& root = plan.roots[page.root];
    for (std::string_view folder = folderOf(page.output); root.mirrored; folder = folderOf(folder)) {
      if (!reached.insert(std::to_string(page.root) + "/" + std::string(folder)).second) break;
      plan.folderAt.emplace(normalizedAbsolute(joined(root.realPath, folder)), std::string(folder));
      const auto [at, fresh] = folders.try_emplace(std::string(folder));
      if (fresh) at->second = SiteFolder{std::string(folder), joined(root.given, folder), {}, {}, {}, false};
      if (folder.empty()) break;
    }
    folders[std::string(folderOf(page.output))].pages.push_back(k);
  }
  // Sorted by path, a folder comes before those below it.
  std::unordered_map<std::string, std::size_t> indexOf;
  for (auto& [path, folder] : folders) {
    indexOf.emplace(path, plan.folders.size());
    plan.folders.push_back(std::move(folder));
  }
  for (const SiteFolder& folder : plan.folders)
    if (!folder.output.empty())
      plan.folders[indexOf.at(std::string(folderOf(folder.output)))].folders.emplace_back(nameOf(folder.output));
}

// Refuses two sources for one place of the site: pages, indexes, sub-folders and the raw .html
// files beside them, each folder's names compared as the site's disk compares them. A folder's own
// index.html (a page, or a file of the tree) is its index; the others get one made.
std::optional<SiteRefusal> claimNames(const SiteJob& job, SitePlan& plan,
                                      const std::map<std::string, std::vector<std::string>>& rawHtml,
                                      NameClaims& claims) {
  for (SiteFolder& folder : plan.folders) {
    for (const std::size_t k : folder.pages)
      if (auto refusal = claims.claim(folder.output, nameOf(plan.pages[k].output), plan.pages[k].shown)) return refusal;
    // The raw .html files of the real folders this one repeats, from every folder given.
    std::vector<std::pair<std::size_t, std::string>> raw;
    for (std::size_t r = 0; r < plan.roots.size(); ++r)
      if (const auto found = rawHtml.find(std::to_string(r) + "/" + folder.output); found != rawHtml.end())
        for (const std::string& shown : found->second) raw.emplace_back(r, shown);
    if (!claims.claimed(folder.output, "index.html")) {
      for (const auto& [r, shown] : raw)
        if (nameOf(shown) == "index.html") {
          if (auto refusal = claims.claim(folder.output, "index.html", shown)) return refusal;
          folder.ownIndex = {r, joined(folder.output, "index.html")};
        }
      if (!folder.ownIndex) {
        folder.madeIndex = true;
        claims.claim(folder.output, "index.html", "the index of " + sitePath(job, folder.output) + "/");
      }
    }
    for (const std::string& name : folder.folders)
      if (auto refusal = claims.claim(folder.output, name, joined(folder.shown, name) + "/")) return refusal;
    for (const auto& [r, shown] : raw) {
      if (folder.ownIndex && folder.ownIndex->first == r && nameOf(shown) == "index.html") continue;
      if (claims.claimed(folder.output, nameOf(shown)))
        if (auto refusal = claims.claim(folder.output, nameOf(shown), shown)) return refusal;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> foldsLetterCase(int folder) {
  // A name with a letter, whose other spelling the folder does not list, found under that spelling.
  const int listingFd = ::dup(folder);
  if (DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd)) {
    std::unordered_set<std::string> names;
    while (const dirent* entry = ::readdir(listing)) names.emplace(entry->d_name);
    ::closedir(listing);
    for (const std::string& name : names) {
      const std::string swapped = swappedCase(name);
      if (swapped == name || names.contains(swapped)) continue;
      struct stat listed {};
      struct stat other {};
      if (::fstatat(folder, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (::fstatat(folder, swapped.c_str(), &other, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        continue;
      }
      return listed.st_dev == other.st_dev && listed.st_ino == other.st_ino;
    }
  } else if (listingFd >= 0) {
    ::close(listingFd);
  }
  // Else what the folder's flags or its file system say.
  return platform::fileSystemFoldsCase(folder);
}

std::variant<SitePlan, SiteRefusal> planSite(const SiteJob& job) {
  SitePlan plan;
  const std::string site = realOrPlannedPath(job.site);
  std::map<std::string, std::vector<std::string>> rawHtml;  // by the root's number and the folder's path
  for (const std::string& input : job.inputs) {
    int error = 0;
    const bool mirrored = isFolder(input);
    const std::string folder = mirrored ? input : std::string(folderOf(input));
    auto root =
        openRoot(input, mirrored ? input : (folder.empty() && input.starts_with('/') ? "/" : folder), mirrored, error);
    if (!root)
      return SiteRefusal{1, "cannot read " + quotedName(mirrored ? input : folder) + ": " + std::strerror(error)};
    if (mirrored && below(root->realPath, site))
      return SiteRefusal{2, "will not write the site " + quotedName(job.site) + " inside " + quotedName(input) +
                                ", which it is made from"};
    plan.roots.push_back(std::move(*root));
    const std::size_t index = plan.roots.size() - 1;
    if (mirrored) {
      std::map<std::string, std::vector<std::string>> raw;
      TreeWalk(plan, index, raw).run();
      for (auto& [path, names] : raw) rawHtml[std::to_string(index) + "/" + path] = std::move(names);
    } else {
      // A file given by itself is read as given; nothing is written over it.
      const std::string name(nameOf(input));
      struct stat info {};
      if (::stat(input.c_str(), &info) == 0) plan.inputs.emplace_back(FileId{info.st_dev, info.st_ino}, input);
      plan.pageAt.emplace(normalizedAbsolute(joined(plan.roots[index].realPath, name)), plan.pages.size());
      plan.pages.push_back({index, name, "", pageName(name) + ".html", input,
                            static_cast<std::uintmax_t>(S_ISREG(info.st_mode) ? info.st_size : 0), false});
    }
  }
  if (!job.cssPath.empty())
    if (const auto id = fileId(job.cssPath)) plan.inputs.emplace_back(*id, job.cssPath);

  // What the site writes of a folder given lies below the site at the places of its tree's real
  // folders: it lands inside a folder given only where a tree has a folder at the path from the site
  // to that folder. (What a file given by itself refers to is known once its page is made: the
  // writer refuses to write that inside a folder given.)
  for (const SiteRoot& given : plan.roots) {
    const auto inside = given.mirrored ? below(site, given.realPath) : std::nullopt;
    if (!inside || inside->empty()) continue;
    for (const SiteRoot& root : plan.roots) {
      if (!root.mirrored) continue;
      const UniqueFd there = openVisibleBeneath(root.folder.get(), *inside);
      struct stat info {};
      if (there && ::fstat(there.get(), &info) == 0 && S_ISDIR(info.st_mode))
        return SiteRefusal{2, "will not write the site " + quotedName(job.site) + ": its files from " +
                                  quotedName(shownBelow(root, *inside)) + " would land inside " +
                                  quotedName(given.given) + ", which it is made from"};
    }
  }

  plan.ignoresCase = job.ignoresCase.value_or(siteIgnoresCase(job.site));
  planFolders(plan);
  NameClaims claims(job, plan.ignoresCase);
  if (auto refusal = claimNames(job, plan, rawHtml, claims)) return *refusal;

  for (const SitePage& page : plan.pages) {
    if (plan.roots[page.root].mirrored) continue;
    const auto input = fileId(page.shown), output = fileId(sitePath(job, page.output));
    if (input && output && *input == *output)
      return SiteRefusal{
          2, "will not write " + quotedName(sitePath(job, page.output)) + " over its input " + quotedName(page.shown)};
  }
  if (!job.cssPath.empty())
    if (char* real = ::realpath(job.cssPath.c_str(), nullptr)) {
      const auto inside = below(site, real);
      std::free(real);
      if (inside && claims.claimed(folderOf(*inside), nameOf(*inside)))
        return SiteRefusal{
            2, "will not write " + quotedName(sitePath(job, *inside)) + " over its input " + quotedName(job.cssPath)};
    }

  // The site is written through real folders only: a symbolic link where it needs one is refused
  // now, before anything is written, rather than failing each page below it.
  if (const UniqueFd siteFolder(::open(job.site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); siteFolder)
    for (const SiteFolder& folder : plan.folders) {
      struct stat info {};
      if (!folder.output.empty() &&
          ::fstatat(siteFolder.get(), folder.output.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return SiteRefusal{
            2, "will not write the site through the symbolic link " + quotedName(sitePath(job, folder.output))};
    }
  return plan;
}

namespace {

// Every absolute, normalised path `target` through the symbolic links of the site's trees: each link
// on the way replaced by where it leads.
std::string throughLinks(const SitePlan& plan, std::string_view target) {
  std::string resolved;
  for (const std::string_view segment : segmentsOf(target)) {
    resolved.append("/").append(segment);
    if (const auto link = plan.linkAt.find(resolved); link != plan.linkAt.end()) resolved = link->second;
  }
  return resolved.empty() ? "/" : resolved;
}

}  // namespace

std::optional<std::string> siteAddress(const SitePlan& plan, std::size_t pageIndex, std::string_view address,
                                       std::vector<std::string>& copies, std::vector<std::string>* missing) {
  // Only a reference with a path, relative or from the root: no scheme, no "//" at its start, not
  // only a fragment or a query.
  const std::size_t pathEnd = std::min(address.find_first_of("?#"), address.size());
  const std::string_view path = address.substr(0, pathEnd), suffix = address.substr(pathEnd);
  if (path.empty() || path.starts_with("//") || path.find('\\') != std::string_view::npos) return std::nullopt;
  const bool fromRoot = path.front() == '/';
  const auto colon = path.find(':');
  if (colon != std::string_view::npos && colon < path.find('/')) return std::nullopt;
  const auto decoded = percentDecoded(path);
  if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos)
    return std::nullopt;

  const SitePage& page = plan.pages[pageIndex];
  const SiteRoot& root = plan.roots[page.root];
  // As a browser reads the address, then as the tree was read: through its links.
  // From "/", ".." stops at the root, as a browser's address stops at the server's top.
  std::string target = normalizedAbsolute(fromRoot ? joined(root.realPath, normalizedAbsolute(*decoded))
                                                   : joined(joined(root.realPath, page.place), *decoded));
  if (!plan.linkAt.empty()) target = throughLinks(plan, target);
  const std::string_view last = nameOf(*decoded);
  const bool folderLike = decoded->ends_with('/') || last == "." || last == "..";
  const std::string from(folderOf(page.output));
  if (const auto found = plan.pageAt.find(target); !folderLike && found != plan.pageAt.end()) {
    const std::string& output = plan.pages[found->second].output;
    const std::string way = relativeTo(from, output);
    // Written as it was, its extension changed, when that leads to the page (as it does between
    // pages of one folder given); else spelt out afresh.
    const auto dot = path.rfind('.'), slash = path.rfind('/'), lastDot = last.rfind('.');
    const std::string swapped = joined(folderOf(*decoded), pageName(last) + ".html");
    if (!fromRoot && dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
        lastDot != std::string_view::npos && path.substr(dot) == last.substr(lastDot) &&
        std::count(path.begin(), path.end(), '/') == std::count(decoded->begin(), decoded->end(), '/') &&
        normalizedAbsolute(joined("/" + from, swapped)) == "/" + output)
      return std::string(path.substr(0, dot)) + ".html" + std::string(suffix);
    return percentEncoded(way, true) + std::string(suffix);
  }
  if (const auto found = plan.folderAt.find(target); found != plan.folderAt.end())
    return percentEncoded(relativeTo(from, joined(found->second, "index.html")), true) + std::string(suffix);
  auto inside = below(root.realPath, target);
  // Below the root and nothing there: a link that leads nowhere, in the site as in the tree.
  const auto nothingThere = [&] {
    if (!missing || !inside || hasHiddenSegment(*inside)) return;
    const int fd = inside->empty() ? -ENOENT : openBeneath(root.folder.get(), *inside);
    if (fd >= 0) return static_cast<void>(::close(fd));
    if (!isBrokenLink(-fd)) return;
    // What the site itself writes there (a page's .html, a folder's index) is no missing file.
    if (root.mirrored) {
      for (const SitePage& other : plan.pages)
        if (other.root == page.root && other.output == *inside) return;
      for (const SiteFolder& folder : plan.folders)
        if (joined(folder.output, "index.html") == *inside) return;
    }
    missing->emplace_back(address);
  };
  if (folderLike || isMarkdownName(last)) {
    nothingThere();
    return std::nullopt;
  }
  if (!inside || inside->empty() || hasHiddenSegment(*inside)) return std::nullopt;
  std::optional<std::string> way;
  if (fromRoot || !leadsTo(from, *decoded, *inside))
    way = percentEncoded(relativeTo(from, *inside), true) + std::string(suffix);
  nothingThere();
  copies.push_back(std::move(*inside));
  return way;
}

namespace {

// The site's record of what it wrote (the pages, indexes and copies, below its top), by which the
// next run removes what it no longer writes and nothing else: a header line, then each path ended
// by a NUL byte.
constexpr std::string_view kManifestName = ".tolvu-site", kManifestHeader = "tolvu site manifest 1\n";

// The paths an earlier run's manifest in the site open as `site` records: only relative paths
// that stay below the site and are not hidden; none when there is no manifest or it is not one.
std::vector<std::string> manifestPaths(int site) {
  std::vector<std::string> paths;
  const int fd = ::openat(site, std::string(kManifestName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return paths;
  BoundedRead read = readRegularFile(fd, 64u << 20);
  ::close(fd);
  if (!read.failure.empty() || !read.bytes.starts_with(kManifestHeader)) return paths;
  std::string_view rest = std::string_view(read.bytes).substr(kManifestHeader.size());
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) break;
    const std::string_view path = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const auto segments = segmentsOf(path);
    const bool sound = !path.empty() && !path.starts_with('/') && !hasHiddenSegment(path) &&
                       std::none_of(segments.begin(), segments.end(), [](std::string_view s) { return s == ".."; }) &&
                       path.find("//") == std::string_view::npos && !path.ends_with('/');
    if (sound) paths.emplace_back(path);
  }
  return paths;
}

// Writes below the site's folder, through real folders only, and never over a file this run has
// written from another source or over a file the site is made from.
class SiteWriter {
 public:
  SiteWriter(const SitePlan& plan, UniqueFd site) : plan_(plan), site_(std::move(site)) {}

  // The folder of the site at `relative`, made (with those above it) when missing and `make`; or
  // the failure, as "tolvu: cannot write `shown`: ..." where it stops.
  std::variant<UniqueFd, std::string> folder(std::string_view relative, bool make, std::string_view shown) {
    int fd = openRealBeneath(site_.get(), relative, platform::kOpenPathOnly | O_DIRECTORY);
    if (fd == -ENOENT && make && !relative.empty()) {
      // Made in the folder above, made first when it is missing too.
      auto parent = folder(folderOf(relative), true, shown);
      if (auto* failure = std::get_if<std::string>(&parent)) return std::move(*failure);
      const int parentFd = std::get<UniqueFd>(parent).get();
      const std::string name(nameOf(relative));
      if (::mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) return cannotWrite(shown, errno);
      fd = openRealBeneath(parentFd, name, platform::kOpenPathOnly | O_DIRECTORY);
    }
    return checked(fd, shown);
  }

  // The folder `name` of the site in the folder open as `parent`, made when missing.
  std::variant<UniqueFd, std::string> folderIn(int parent, const std::string& name, std::string_view shown) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return cannotWrite(shown, errno);
    return checked(openRealBeneath(parent, name, platform::kOpenPathOnly | O_DIRECTORY), shown);
  }

  // Puts `out` in place as `name` in `folder`, made from `source`; the failure, or "".
  std::string commit(OutputFile& out, int folder, const std::string& name, const std::string& source);

  // Removes the file at `relative` that an earlier run wrote, when it is still a regular file in a
  // real folder of the site (never a link, a folder, or a file the site is made from); the failure,
  // or "".
  std::string removeStale(const std::string& relative, const std::string& shown) {
    auto folder = this->folder(folderOf(relative), false, shown);
    if (std::get_if<std::string>(&folder)) return {};  // its folder is gone, or no folder of the site's
    const int fd = std::get<UniqueFd>(folder).get();
    const std::string name(nameOf(relative));
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return {};
    for (const auto& [input, given] : plan_.inputs)
      if (input == FileId{info.st_dev, info.st_ino}) return {};
    if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
      return "tolvu: cannot remove " + quotedName(shown) + ": " + std::strerror(errno) + "\n";
    return {};
  }

  // The manifest of what the site holds, below its top; the failure, or "".
  std::string writeManifest(const std::set<std::string>& paths, const std::string& shown) {
    OutputFile out(site_.get(), std::string(kManifestName), shown);
    if (!out.ok()) return cannotWrite(shown, out.error());
    out.write(kManifestHeader);
    for (const std::string& path : paths) {
      out.write(path);
      out.write(std::string_view("\0", 1));
    }
    return out.commit() ? std::string() : cannotWrite(shown, out.error());
  }

 private:
  // The folder opened as `fd` (or -errno), unless it lies inside a folder the site is made from.
  std::variant<UniqueFd, std::string> checked(int fd, std::string_view shown) {
    if (fd < 0) return cannotWrite(shown, -fd == ELOOP ? ENOTDIR : -fd);
    UniqueFd opened(fd);
    if (const auto real = realPathOf(opened.get()))
      for (const SiteRoot& root : plan_.roots)
        if (root.mirrored && below(root.realPath, *real))
          return "tolvu: will not write " + quotedName(shown) + " inside " + quotedName(root.given) +
                 ", which the site is made from\n";
    return opened;
  }

  const SitePlan& plan_;
  const UniqueFd site_;
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, std::string> written_;  // what this run wrote, and from what
};

std::string SiteWriter::commit(OutputFile& out, int folder, const std::string& name, const std::string& source) {
  // Known before it takes its name: of two files of this run that meet at one name (on a disk that
  // folds case, or names alike in another way), the second finds the first.
  const auto own = out.identity();
  if (own) {
    std::lock_guard lock(mutex_);
    written_.emplace(std::pair{own->device, own->inode}, source);
  }
  switch (out.commitUnlessTaken()) {
    case OutputFile::Commit::done: return {};
    case OutputFile::Commit::failed: return cannotWrite(out.displayName(), out.error());
    case OutputFile::Commit::taken: break;
  }
  struct stat there {};
  if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    const FileId id{there.st_dev, there.st_ino};
    {
      std::lock_guard lock(mutex_);
      if (const auto written = written_.find({id.device, id.inode}); written != written_.end() && id != own)
        return "tolvu: " + quotedName(written->second) + " and " + quotedName(source) + " would both be written to " +
               quotedName(out.displayName()) + "\n";
    }
    for (const auto& [input, shown] : plan_.inputs)
      if (input == id)
        return "tolvu: will not write " + quotedName(out.displayName()) + " over its input " + quotedName(shown) + "\n";
  }
  // What an earlier run (or anyone) left there is replaced.
  return out.commit() ? std::string() : cannotWrite(out.displayName(), out.error());
}

// Opens a page's file as the site's tree was read: a file given by itself as given, the others
// beneath their folder, through the real folders the walk went along.
int openPage(const SitePlan& plan, const SitePage& page) {
  const SiteRoot& root = plan.roots[page.root];
  if (!root.mirrored) {
    const int fd = ::open(page.shown.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  if (page.throughLink) {
    UniqueFd fd = openVisibleBeneath(root.folder.get(), page.source);
    return fd ? ::dup(fd.get()) : -errno;
  }
  return openRealBeneath(root.folder.get(), page.source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

// What the pages' navigation and the folders' pages are made of, known before any is written.
struct SiteNav {
  std::string siteTitle;              // the first folder given's own name
  std::vector<std::string> titles;    // each page's document title
  std::vector<std::size_t> folderOf;  // the folder of the site each page is written in
};

// Reads the start of each page for its title, on all cores; a page that cannot be read has none
// (its own page tells why).
SiteNav siteNavigation(const SitePlan& plan);

// The view of a folder of the site that its index and its pages' navigation show.
FolderView folderView(const SiteJob& job, const SitePlan& plan, const SiteNav& nav, const SiteFolder& folder) {
  FolderView view;
  view.siteTitle = nav.siteTitle;
  for (const std::string_view segment : segmentsOf(folder.output)) view.path.emplace_back(segment);
  for (const std::size_t k : folder.pages)
    view.entries.push_back({std::string(nameOf(plan.pages[k].source)), false, plan.pages[k].size, nav.titles[k]});
  for (const std::string& name : folder.folders) view.entries.push_back({name, true, 0, {}});
  sortEntries(view.entries);
  view.links = IndexLinks::written;
  view.widthPixels = maxWidthPixels(job.style.width);
  return view;
}

// A page's HTML, its links rewritten for the site: the whole page (and the length of its head), or
// only its body.
struct MadePage {
  std::string html;
  std::size_t headLength = 0;
};
MadePage madePage(const SiteJob& job, const SitePlan& plan, std::size_t index, std::string_view bytes,
                  std::string_view escapedTitleText, std::vector<std::string>& copies,
                  std::vector<std::string>* missing = nullptr) {
  const AddressRewrite rewrite(
      [&](std::string_view address) { return siteAddress(plan, index, address, copies, missing); });
  MadePage made;
  bool first = true;
  const BodySink sink = [&made, &first](std::string_view html) {
    made.html += html;
    if (first) made.headLength = made.html.size();
    first = false;
  };
  if (job.body) renderDocumentBodyInPlace(bytes, job.options, sink);
  else renderPageInPlace(bytes, escapedTitleText, job.options, job.style, sink);
  return made;
}

// "tolvu: docs/a.md:12: link to missing nope.md" for each address of `missing` (once each), at the
// line of the source where it is first written, when it is found there as written.
std::string missingLinks(const SitePage& page, std::string_view bytes, const std::vector<std::string>& missing) {
  std::string out;
  std::vector<std::string_view> told;
  for (const std::string& address : missing) {
    if (std::find(told.begin(), told.end(), address) != told.end()) continue;
    told.push_back(address);
    const auto at = bytes.find(address);
    const std::string line =
        at == std::string_view::npos
            ? std::string()
            : ":" +
                  std::to_string(1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    out += "tolvu: " + quotedName(page.shown) + line + ": link to missing " + escapedText(address) + "\n";
  }
  return out;
}

// A folder's page: its listing, then its README (page `readme`, when it has one and it is read)
// rendered under it, in the navigation.
std::string folderPageHtml(const SiteJob& job, const SitePlan& plan, const SiteNav& nav, const SiteFolder& folder,
                           std::optional<std::pair<std::size_t, std::string>> readme) {
  const FolderView view = folderView(job, plan, nav, folder);
  const std::string title = shownName(view.path.empty() ? view.siteTitle : view.path.back());
  const std::string listing = folderListing(view);
  std::string html;
  std::size_t headLength = 0;
  if (readme) {
    std::vector<std::string> copies;  // its own page lists them
    MadePage made = madePage(job, plan, readme->first, readme->second, title, copies);
    if (job.body) return listing + "<section class=\"tolvu-readme\">\n" + made.html + "</section>\n";
    headLength = made.headLength;
    const std::size_t bodyLength =
        made.html.size() - headLength - std::min(made.html.size() - headLength, kPageTail.size());
    html = made.html.substr(0, headLength) + listing + "<section class=\"tolvu-readme\" aria-label=\"" +
           shownName(nameOf(plan.pages[readme->first].source)) + "\">\n" + made.html.substr(headLength, bodyLength) +
           "</section>\n" + std::string(kPageTail);
  } else {
    if (job.body) return listing;
    html = pageHead(title, job.style);
    headLength = html.size();
    html += listing;
    html += kPageTail;
  }
  const std::size_t before = html.size();
  html = inEnglish(std::move(html));
  headLength += html.size() - before;
  if (!job.nav) return html;
  return framedPage(std::move(html), headLength, navigationFrame(view, NavPage{}));
}

// Reads a page's whole file as the site's tree was read; the failure as a message, or "".
std::string readPage(const SiteJob& job, const SitePlan& plan, const SitePage& page, std::string& bytes) {
  BoundedRead read;
  if (const int fd = openPage(plan, page); fd >= 0) {
    read = readRegularFile(fd, job.maxSize);
    ::close(fd);
  } else {
    // A page of the walk that has become a symbolic link is no longer the file that was read.
    read.failure = -fd == ELOOP && !page.throughLink ? "not a regular file" : std::strerror(-fd);
  }
  if (!read.failure.empty()) return cannotRead(page.shown, read.failure);
  bytes = std::move(read.bytes);
  return {};
}

// Renders one page with its links rewritten and its navigation, and lists the files it refers to.
// A folder's index.md is written as the folder's page.
std::string writePage(const SiteJob& job, const SitePlan& plan, const SiteNav& nav, SiteWriter& writer,
                      std::size_t index, std::vector<std::string>& copies, std::string& reports) {
  const SitePage& page = plan.pages[index];
  std::string bytes;
  if (std::string failure = readPage(job, plan, page, bytes); !failure.empty()) return failure;
  const std::string shown = sitePath(job, page.output);
  auto folder = writer.folder(folderOf(page.output), true, shown);
  if (auto* failure = std::get_if<std::string>(&folder)) return *failure;
  const int folderFd = std::get<UniqueFd>(folder).get();
  const std::string name(nameOf(page.output));
  OutputFile out(folderFd, name, shown);
  if (!out.ok()) return cannotWrite(shown, out.error());
  const SiteFolder& in = plan.folders[nav.folderOf[index]];
  if (name == "index.html") {
    // Its links as its own page's, so that the files it refers to are copied.
    std::vector<std::string> missing;
    { MadePage ignored = madePage(job, plan, index, bytes, {}, copies, &missing); }
    reports = missingLinks(page, bytes, missing);
    out.write(folderPageHtml(job, plan, nav, in, std::pair{index, std::move(bytes)}));
    return writer.commit(out, folderFd, name, page.shown);
  }
  const std::string title = nav.titles[index];
  std::vector<std::string> missing;
  MadePage made = madePage(job, plan, index, bytes, escapedTitle(page.source), copies, &missing);
  reports = missingLinks(page, bytes, missing);
  if (job.nav && !job.body) {
    const NavPage shownPage{std::string(nameOf(page.source)), title, {}, job.options.dialect, false};
    made.html =
        framedPage(std::move(made.html), made.headLength, navigationFrame(folderView(job, plan, nav, in), shownPage));
  }
  out.write(made.html);
  return writer.commit(out, folderFd, name, page.shown);
}

std::string writeIndex(const SiteJob& job, const SitePlan& plan, const SiteNav& nav, SiteWriter& writer,
                       const SiteFolder& folder, int folderFd) {
  std::optional<std::pair<std::size_t, std::string>> readme;
  const FolderView view = folderView(job, plan, nav, folder);
  if (const auto chosen = folderReadme(view.entries))
    for (const std::size_t k : folder.pages)
      if (nameOf(plan.pages[k].source) == view.entries[*chosen].name) {
        std::string bytes;
        if (readPage(job, plan, plan.pages[k], bytes).empty()) readme = std::pair{k, std::move(bytes)};
        break;
      }
  const std::string html = folderPageHtml(job, plan, nav, folder, std::move(readme));
  const std::string shown = sitePath(job, joined(folder.output, "index.html"));
  OutputFile out(folderFd, "index.html", shown);
  out.write(html);
  return writer.commit(out, folderFd, "index.html", "the index of " + sitePath(job, folder.output) + "/");
}

// The file at `relative` below the root that a page refers to, opened beneath the root to be copied:
// a regular file within the size limit. None, and no failure, when nothing is there to copy (the
// address leads nowhere, to a folder, or outside).
UniqueFd copySource(const SiteJob& job, const SiteRoot& root, const std::string& relative, std::string& failure) {
  const std::string shown = shownBelow(root, relative);
  // Links on the way are followed beneath the root; a path past the kernel's limit can hold none.
  UniqueFd source;
  if (relative.size() < PATH_MAX) source = openVisibleBeneath(root.folder.get(), relative);
  else if (const int fd = openRealBeneath(root.folder.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY); fd >= 0)
    source = UniqueFd(fd);
  else errno = -fd;
  struct stat info {};
  if (!source) {
    if (!isBrokenLink(errno)) failure += cannotRead(shown, std::strerror(errno));
  } else if (::fstat(source.get(), &info) != 0) {
    failure += cannotRead(shown, std::strerror(errno));
  } else if (S_ISDIR(info.st_mode)) {
  } else if (!S_ISREG(info.st_mode)) {
    failure += cannotRead(shown, "not a regular file");
  } else if (static_cast<std::uintmax_t>(info.st_size) > job.maxSize) {
    failure += cannotRead(shown, "larger than " + std::to_string(job.maxSize) + " bytes");
  } else {
    return source;
  }
  return UniqueFd();
}

// Copies `source`, the file at `relative` below its root (`shown`), to the same place below the site.
std::string copyFile(const SiteJob& job, SiteWriter& writer, int source, const std::string& relative,
                     const std::string& shown) {
  const std::string target = sitePath(job, relative);
  auto folder = writer.folder(folderOf(relative), true, target);
  if (auto* failure = std::get_if<std::string>(&folder)) return *failure;
  const int folderFd = std::get<UniqueFd>(folder).get();
  const std::string name(nameOf(relative));
  OutputFile out(folderFd, name, target);
  if (!out.ok()) return cannotWrite(target, out.error());
  char buffer[1 << 16];
  std::uintmax_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return cannotRead(shown, std::strerror(errno));
    }
    copied += static_cast<std::uintmax_t>(got);
    if (copied > job.maxSize) return cannotRead(shown, "larger than " + std::to_string(job.maxSize) + " bytes");
    out.write(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  return writer.commit(out, folderFd, name, shown);
}

// Runs `work(i)` for each i below `count` on all cores.
void onAllCores(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i; (i = next++) < count;) work(i);
  };
  const std::size_t workers =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), std::max<std::size_t>(1, count));
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < workers; ++k) threads.emplace_back(run);
  run();
  for (auto& thread : threads) thread.join();
}

SiteNav siteNavigation(const SitePlan& plan) {
  SiteNav nav;
  for (const SiteRoot& root : plan.roots)
    if (root.mirrored) {
      const std::string_view real = root.realPath;
      nav.siteTitle = real == "/" ? std::string(real) : std::string(nameOf(real));
      break;
    }
  nav.titles.resize(plan.pages.size());
  nav.folderOf.assign(plan.pages.size(), 0);
  for (std::size_t f = 0; f < plan.folders.size(); ++f)
    for (const std::size_t k : plan.folders[f].pages) nav.folderOf[k] = f;
  onAllCores(plan.pages.size(), [&plan, &nav](std::size_t k) {
    const int fd = openPage(plan, plan.pages[k]);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      std::string bytes(kTitleBytes, '\0');
      std::size_t filled = 0;
      while (filled < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
      }
      bytes.resize(filled);
      nav.titles[k] = documentTitle(bytes);
    }
    ::close(fd);
  });
  return nav;
}

}  // namespace

int writeSite(const SiteJob& job, const SitePlan& plan) {
  bool failed = !plan.failures.empty();
  for (const std::string& failure : plan.failures) std::fputs(failure.c_str(), stderr);
  if (!isFolder(job.site) && ::mkdir(job.site.c_str(), 0777) != 0) {
    std::fprintf(stderr, "tolvu: cannot make the folder %s: %s\n", quotedName(job.site).c_str(), std::strerror(errno));
    return 1;
  }
  UniqueFd siteFd(::open(job.site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!siteFd) {
    std::fputs(cannotWrite(job.site, errno).c_str(), stderr);
    return 1;
  }
  const std::vector<std::string> earlier = manifestPaths(siteFd.get());
  SiteWriter writer(plan, std::move(siteFd));
  const SiteNav nav = siteNavigation(plan);

  // The folders first, each made once (a folder before those below it, in the one last made when
  // that is the folder it is in), and their indexes.
  std::vector<std::string> failures;
  UniqueFd last;
  std::string lastPath;
  for (const SiteFolder& folder : plan.folders) {
    // A failure is told by the index (and by each page) that the folder would hold.
    const std::string shown = sitePath(job, joined(folder.output, "index.html"));
    auto made = folder.output.empty() ? writer.folder("", false, shown)
                : last && folderOf(folder.output) == lastPath
                    ? writer.folderIn(last.get(), std::string(nameOf(folder.output)), shown)
                    : writer.folder(folder.output, true, shown);
    last = UniqueFd();
    if (auto* failure = std::get_if<std::string>(&made)) {
      if (folder.madeIndex) failures.push_back(std::move(*failure));
      continue;
    }
    last = std::move(std::get<UniqueFd>(made));
    lastPath = folder.output;
    if (folder.madeIndex) failures.push_back(writeIndex(job, plan, nav, writer, folder, last.get()));
  }

  Progress progress(plan.pages.size());
  std::vector<std::string> reports(plan.pages.size());  // each page's links to what is missing
  std::mutex copiesMutex;
  std::set<std::pair<std::string, std::size_t>> copies;  // by place below the site, then root
  std::atomic<bool> pageFailed{false};
  onAllCores(plan.pages.size(), [&](std::size_t i) {
    const SitePage& page = plan.pages[i];
    progress.started(page.shown);
    std::vector<std::string> referred;
    const std::string failure = writePage(job, plan, nav, writer, i, referred, reports[i]);
    if (!failure.empty()) pageFailed = true;
    {
      std::lock_guard lock(copiesMutex);
      for (std::string& path : referred) copies.emplace(std::move(path), page.root);
    }
    progress.finished(failure);
  });
  failed = failed || pageFailed;
  bool linksMissing = false;
  for (const std::string& report : reports)
    if (!report.empty()) {
      std::fputs(report.c_str(), stderr);
      linksMissing = true;
    }
  if (job.strict && linksMissing) failed = true;

  // Then the copies: each folder's own index.html, and every file a page refers to. What a page or
  // an index was written to is no copy's; of two folders given with a file for one place, the first
  // given is copied; the others are told.
  for (const SiteFolder& folder : plan.folders)
    if (folder.ownIndex) copies.emplace(folder.ownIndex->second, folder.ownIndex->first);
  std::unordered_map<std::string, std::string> written;  // the source of each page and made index, by place
  for (const SitePage& page : plan.pages) written.emplace(page.output, page.shown);
  for (const SiteFolder& folder : plan.folders)
    if (folder.madeIndex)
      written.emplace(joined(folder.output, "index.html"), "the index of " + sitePath(job, folder.output) + "/");
  std::vector<std::pair<std::string, std::vector<std::size_t>>> places;
  for (const auto& [path, root] : copies) {
    if (places.empty() || places.back().first != path) places.emplace_back(path, std::vector<std::size_t>());
    places.back().second.push_back(root);
  }
  const std::size_t told = failures.size();
  failures.resize(told + places.size());
  std::vector<char> sourced(places.size(), 0);  // a copy's source was there: the copy stays the site's
  onAllCores(places.size(), [&](std::size_t i) {
    const auto& [path, roots] = places[i];
    std::string& failure = failures[told + i];
    const auto page = written.find(path);
    std::optional<std::string> copied = page != written.end() ? std::optional(page->second) : std::nullopt;
    for (const std::size_t root : roots) {
      const UniqueFd source = copySource(job, plan.roots[root], path, failure);
      if (!source) continue;
      sourced[i] = 1;
      const std::string shown = shownBelow(plan.roots[root], path);
      if (copied) {
        failure += "tolvu: " + quotedName(*copied) + " and " + quotedName(shown) + " would both be written to " +
                   quotedName(sitePath(job, path)) + "\n";
        continue;
      }
      failure += copyFile(job, writer, source.get(), path, shown);
      copied = shown;
    }
  });
  // Last, what an earlier run wrote and this one did not (its source gone) is removed, and the
  // manifest records what this run's site is made of.
  std::set<std::string> owned;
  for (const auto& [path, source] : written) owned.insert(path);
  for (std::size_t i = 0; i < places.size(); ++i)
    if (sourced[i]) owned.insert(places[i].first);
  for (const std::string& path : earlier)
    if (!owned.contains(path)) failures.push_back(writer.removeStale(path, sitePath(job, path)));
  failures.push_back(writer.writeManifest(owned, sitePath(job, kManifestName)));
  for (const std::string& failure : failures)
    if (!failure.empty()) {
      std::fputs(failure.c_str(), stderr);
      failed = true;
    }
  return failed ? 1 : 0;
}

}  // namespace tolvu
