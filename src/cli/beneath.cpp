/*
 * Opens files below a folder that is held as a descriptor, and finds out where an open file really
 * lies. openBeneath leaves the resolving to the kernel and walks the path itself only when openat2
 * is missing. openVisibleBeneath then passes the open descriptor to pathBelow and tests that
 * answer, not the requested name, for hidden segments. Errors travel as a negative number from
 * openBeneath and as errno from openVisibleBeneath.
 */
#include "cli/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "cli/serve_rules.h"

namespace tolvu {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int openBeneath(int root, const std::string& relative) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  open_how how{};
  how.flags = kFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  // An empty path would fail with ENOENT, so "." names the root itself. The kernel may give EAGAIN
  // when a rename races with the lookup.
  do fd = ::syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
  while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS) return -errno;
  int current = ::openat(root, ".", kFlags | O_DIRECTORY);
  std::string_view rest = relative;
  while (current >= 0 && !rest.empty()) {
    const auto slash = rest.find('/');
    const std::string segment(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // For "a/b.png" this opens "a", then "b.png" inside it. ".." gets EXDEV, the error openat2
    // gives for an escape.
    const int next = segment == ".." ? (errno = EXDEV, -1) : ::openat(current, segment.c_str(), kFlags | O_NOFOLLOW);
    // Kept aside because close may overwrite errno.
    const int error = errno;
    ::close(current);
    current = next;
    errno = error;
  }
  return current >= 0 ? current : -errno;
}

std::optional<std::string> pathBelow(int root, int fd) {
  const auto linkOf = [](int descriptor) -> std::optional<std::string> {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    // readlink cuts a long path without an error, so a full buffer counts as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::nullopt;
    return std::string(path, static_cast<std::size_t>(length));
  };
  const auto rootPath = linkOf(root), path = linkOf(fd);
  if (!rootPath || !path) return std::nullopt;
  if (*path == *rootPath) return std::string();
  // The added slash keeps "/srv/site2" from passing as below "/srv/site".
  const std::string prefix = *rootPath == "/" ? "/" : *rootPath + "/";
  if (!path->starts_with(prefix)) return std::nullopt;
  return path->substr(prefix.size());
}

UniqueFd openVisibleBeneath(int root, const std::string& relative) {
  const int fd = openBeneath(root, relative);
  if (fd < 0) {
    errno = -fd;
    return UniqueFd();
  }
  UniqueFd file(fd);
  const auto below = pathBelow(root, fd);
  if (!below || hasHiddenSegment(*below)) {
    errno = ENOENT;
    return UniqueFd();
  }
  return file;
}

}  // namespace tolvu
