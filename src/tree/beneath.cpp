/*
 * Opens paths relative to a folder's descriptor without letting them lead out of that folder, and
 * reads regular files up to a size limit. Each open first asks platform::openResolvedBeneath; only
 * ENOSYS from it starts a walk that opens one segment at a time, each from the descriptor of the
 * folder before. openRealBeneath cuts very long paths into pieces for openRealPiece, and
 * openVisibleBeneath adds a check on where the opened file lies. The functions that return an int
 * give a descriptor the caller must close, or a negative errno.
 */
#include "tree/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "tree/rules.h"

namespace tolvu {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int openBeneath(int root, const std::string& relative) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = platform::openResolvedBeneath(root, relative.empty() ? "." : relative.c_str(), kFlags, true);
  if (fd >= 0) return fd;
  // Any error but ENOSYS is the final answer, so a path the kernel refused is not tried again by
  // the walk.
  if (errno != ENOSYS) return -errno;
  int current = ::openat(root, ".", kFlags | O_DIRECTORY);
  std::string_view rest = relative;
  while (current >= 0 && !rest.empty()) {
    const auto slash = rest.find('/');
    const std::string segment(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // The walk refuses every ".." with EXDEV, even in "a/../b", which would stay inside;
    // O_NOFOLLOW makes a link fail at any segment.
    const int next = segment == ".." ? (errno = EXDEV, -1) : ::openat(current, segment.c_str(), kFlags | O_NOFOLLOW);
    // close may change errno, so openat's error is kept across it for the return after the loop.
    const int error = errno;
    ::close(current);
    current = next;
    errno = error;
  }
  return current >= 0 ? current : -errno;
}

namespace {

// One piece of a path (below PATH_MAX) opened from `from` through real folders only.
int openRealPiece(int from, const std::string& piece, int flags) {
  const int fd = platform::openResolvedBeneath(from, piece.empty() ? "." : piece.c_str(), flags | O_CLOEXEC, false);
  if (fd >= 0) return fd;
  if (errno != ENOSYS) return -errno;
  // A segment at a time; O_NOFOLLOW refuses a link, O_DIRECTORY one on the way.
  int current = ::openat(from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string_view rest = piece;
  while (current >= 0 && !rest.empty()) {
    const auto slash = rest.find('/');
    const std::string segment(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Only the last segment gets the caller's flags, less kOpenPathOnly; those before it must be
    // folders.
    const int segmentFlags = rest.empty() ? flags & ~platform::kOpenPathOnly : O_RDONLY | O_DIRECTORY;
    const int next = segment == ".." ? (errno = EXDEV, -1)
                                     : ::openat(current, segment.c_str(), segmentFlags | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(current);
    current = next;
    errno = error;
  }
  return current >= 0 ? current : -errno;
}

}  // namespace

int openRealBeneath(int root, std::string_view relative, int flags) {
  // The kernel takes at most PATH_MAX bytes in one path: a longer one goes a piece at a time, each
  // piece opened beneath the folder the last one reached (and so beneath `root`).
  int current = -1;
  for (;;) {
    std::string_view piece = relative;
    const bool last = relative.size() < PATH_MAX;
    if (!last) {
      // The slash is at index PATH_MAX - 1 or lower, so the piece before it leaves room for the
      // ending null. Without such a slash one name alone is too long to pass.
      const auto slash = relative.rfind('/', PATH_MAX - 1);
      if (slash == std::string_view::npos || slash == 0) {
        if (current >= 0) ::close(current);
        return -ENAMETOOLONG;
      }
      piece = relative.substr(0, slash);
      relative.remove_prefix(slash + 1);
    }
    const int next = openRealPiece(current >= 0 ? current : root, std::string(piece),
                                   last ? flags : platform::kOpenPathOnly | O_DIRECTORY);
    // The folder of the piece before is needed only until the next one is open; `root` stays open,
    // as it is the caller's.
    if (current >= 0) ::close(current);
    if (next < 0 || last) return next;
    current = next;
  }
}

BoundedRead readRegularFile(int fd, std::uintmax_t maxSize) {
  BoundedRead result;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.failure = std::strerror(errno);
    return result;
  }
  const auto tooLarge = [&result, maxSize] {
    result.bytes.clear();
    result.failure = "larger than " + std::to_string(maxSize) + " bytes";
    return std::move(result);
  };
  if (!S_ISREG(info.st_mode)) {
    result.failure = "not a regular file";
    return result;
  }
  if (static_cast<std::uintmax_t>(info.st_size) > maxSize) return tooLarge();
  // One byte past the size it had, to find its end or that it grew; never past the limit and one.
  std::string& bytes = result.bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A file of 10 bytes gets a buffer of 11: 10 are filled, the next read gives 0 and the loop
    // ends. When the 11th is filled too, the file grew, and the buffer doubles up to maxSize + 1.
    if (filled == bytes.size()) {
      if (bytes.size() > maxSize) return tooLarge();
      bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(bytes.size() * 2, maxSize + 1)));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.bytes.clear();
      result.failure = std::strerror(errno);
      return result;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > maxSize) return tooLarge();
  bytes.resize(filled);
  return result;
}

std::optional<std::string> pathBelow(int root, int fd) {
  const auto rootPath = platform::descriptorPath(root), path = platform::descriptorPath(fd);
  if (!rootPath || !path) return std::nullopt;
  if (*path == *rootPath) return std::string();
  // The slash keeps "/srv/docs2/a" from counting as below "/srv/docs"; the root "/" already ends
  // in one.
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
  // Owns the descriptor from here on, so a refusal below closes it.
  UniqueFd file(fd);
  const auto below = pathBelow(root, fd);
  if (!below || hasHiddenSegment(*below)) {
    errno = ENOENT;
    return UniqueFd();
  }
  return file;
}

}  // namespace tolvu
