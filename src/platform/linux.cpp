/*
 * Answers the platform questions by asking the kernel: links under /proc/self, the auxiliary
 * vector and direct file calls. The functions share no state and need no order. A failure comes
 * back as an empty value, or as -1 with errno left for the caller.
 */
#if defined(__linux__)

#include "platform/platform.h"

#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace tolvu::platform {

std::string executablePath() {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
}

// AT_BASE is the address the program interpreter was loaded at, 0 when there is none.
bool hasDynamicLoader() { return ::getauxval(AT_BASE) != 0; }

std::optional<std::string> descriptorPath(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  // readlink cuts a long target without an error, so a result that fills the buffer may be
  // incomplete and counts as no answer.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

std::string folderHandlePath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int openResolvedBeneath(int from, const char* path, int flags, bool followLinks) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (followLinks ? 0 : RESOLVE_NO_SYMLINKS);
  long fd;
  // EAGAIN means that a rename or mount racing with a ".." step kept the kernel from proving the
  // path stayed beneath the folder, so it is retried like an interrupted call.
  do fd = ::syscall(SYS_openat2, from, path, &how, sizeof how);
  while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return static_cast<int>(fd);
}

int renameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to) {
  return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
}

// Gives true or nullopt, never false: finding neither sign does not prove that names are
// case-sensitive.
std::optional<bool> fileSystemFoldsCase(int fd) {
  // Folders that fold case on a disk that keeps it (ext4's and f2fs's casefold), and FAT disks.
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL)) return true;
  struct statfs disk {};
  if (::fstatfs(fd, &disk) == 0 && (disk.f_type == MSDOS_SUPER_MAGIC || disk.f_type == EXFAT_SUPER_MAGIC)) return true;
  return std::nullopt;
}

}  // namespace tolvu::platform

#endif
