#pragma once

// What the system offers differently on Linux and on macOS, behind one set of functions: linux.cpp
// and macos.cpp each implement them for one system, and the rest of the code asks only here.

#include <fcntl.h>

#include <optional>
#include <string>

namespace tolvu::platform {

// The file of the running program, as the system knows it (links resolved); empty when it does not
// say.
std::string executablePath();

// Whether a dynamic loader runs in this process: a wholly static program has none, and cannot load
// a library.
bool hasDynamicLoader();

// The path of what `fd` has open, as the system says it lies now; nullopt when it does not say.
std::optional<std::string> descriptorPath(int fd);

// A path that leads to the folder open as `fd` for as long as it stays open, even once moved (on
// Linux the descriptor's own entry under /proc; elsewhere where the folder lies now).
std::string folderHandlePath(int fd);

// Opens `path` from the folder open as `from` with open's `flags`, every step of it resolved beneath
// that folder, with symbolic links followed there only when `followLinks`. The descriptor, or -1
// with errno; ENOSYS when the system cannot, and the caller walks the path itself.
int openResolvedBeneath(int from, const char* path, int flags, bool followLinks);

// Renames as renameat does, but fails with EEXIST when `to` exists; EINVAL or ENOSYS when the file
// system or the system cannot rename without replacing.
int renameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to);

// Whether the file system of the folder open as `fd` is known to treat names that differ only in
// letter case as one (a case-folding folder, a FAT disk); nullopt when it does not say.
std::optional<bool> fileSystemFoldsCase(int fd);

// The open flag for a descriptor that only names a file or folder (a place to open others from, a
// thing to stat), where the system has one; 0, a plain reading open, elsewhere.
#ifdef O_PATH
inline constexpr int kOpenPathOnly = O_PATH;
#else
inline constexpr int kOpenPathOnly = 0;
#endif

}  // namespace tolvu::platform
