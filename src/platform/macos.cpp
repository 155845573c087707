#if defined(__APPLE__)

#include "platform/platform.h"

#include <limits.h>
#include <mach-o/dyld.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace tolvu::platform {

std::string executablePath() {
  // The loader's path may hold links and "..": the real path is the one the kernel would give.
  std::uint32_t size = PATH_MAX;
  std::vector<char> path(size);
  if (::_NSGetExecutablePath(path.data(), &size) != 0) {
    path.resize(size);
    if (::_NSGetExecutablePath(path.data(), &size) != 0) return std::string();
  }
  char resolved[PATH_MAX];
  return ::realpath(path.data(), resolved) ? std::string(resolved) : std::string();
}

// Every macOS program runs under dyld.
bool hasDynamicLoader() { return true; }

std::optional<std::string> descriptorPath(int fd) {
  char path[PATH_MAX];  // F_GETPATH writes at most MAXPATHLEN, which is PATH_MAX
  if (::fcntl(fd, F_GETPATH, path) != 0) return std::nullopt;
  return std::string(path);
}

std::string folderHandlePath(int fd) { return descriptorPath(fd).value_or(std::string()); }

// The system resolves no path beneath a folder: the caller walks it, refusing every link.
int openResolvedBeneath(int, const char*, int, bool) {
  errno = ENOSYS;
  return -1;
}

int renameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to) {
  const int result = ::renameatx_np(fromFolder, from, toFolder, to, RENAME_EXCL);
  // A volume without exclusive renames says ENOTSUP.
  if (result != 0 && errno == ENOTSUP) errno = EINVAL;
  return result;
}

std::optional<bool> fileSystemFoldsCase(int fd) {
  // APFS and HFS+ volumes are case-insensitive unless formatted otherwise.
  const long sensitive = ::fpathconf(fd, _PC_CASE_SENSITIVE);
  if (sensitive < 0) return std::nullopt;
  return sensitive == 0;
}

}  // namespace tolvu::platform

#endif
