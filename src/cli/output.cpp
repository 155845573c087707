#include "cli/output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/platform.h"

namespace tolvu {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Named temporary files that a signal must not leave behind. Only file systems without unnamed
// temporary files need them. The handler removes what is listed and lets the signal do what it
// would have done; the slots are fixed so that it never sees a list being moved.
std::atomic<char*> pendingSlots[64];
std::once_flag handlersInstalled;

void removePendingAndRaise(int signal) {
  for (auto& slot : pendingSlots)
    if (char* path = slot.load()) ::unlink(path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void addPending(const std::string& path) {
  std::call_once(handlersInstalled, [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      if (std::signal(signal, removePendingAndRaise) == SIG_IGN) std::signal(signal, SIG_IGN);
  });
  char* copy = ::strdup(path.c_str());
  for (auto& slot : pendingSlots) {
    char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, copy)) return;
  }
  std::free(copy);
}

void dropPending(const std::string& path) {
  for (auto& slot : pendingSlots) {
    char* entry = slot.load();
    if (entry && path == entry && slot.compare_exchange_strong(entry, nullptr)) {
      std::free(entry);
      return;
    }
  }
}

// A hidden name beside `name` for the file written before it takes that name: as much of `name` as
// fits the folder's limit on names (cut between characters), so that a name as long as the file
// system allows can still be written.
std::string temporaryName(int folder, std::string_view name, std::string_view suffix) {
  long limit = ::fpathconf(folder, _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  const std::size_t fixed = std::string_view(".").size() + std::string_view(".tolvu-").size() + suffix.size();
  std::size_t keep =
      static_cast<std::size_t>(limit) > fixed ? std::min(name.size(), static_cast<std::size_t>(limit) - fixed) : 0;
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string temporary = ".";
  return temporary.append(name.substr(0, keep)).append(".tolvu-").append(suffix);
}

}  // namespace

std::optional<FileId> fileId(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

std::optional<FileId> regularFileId(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  buffer_.reserve(kBufferSize);
  if (path_.empty()) {
    fd_ = STDOUT_FILENO;
    return;
  }
  struct stat existing {};
  const bool exists = ::stat(path_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe (/dev/null, /dev/stdout) is written as it is; a directory fails here.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    return;
  }
  // A link is followed, so that the file it names is replaced rather than the link.
  std::string finalPath = path_;
  if (exists) {
    if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
      finalPath = resolved;
      std::free(resolved);
    }
  }
  replacing_ = true;
  folderPath_ = parentOf(finalPath);
  finalName_ = finalPath.substr(finalPath.rfind('/') + 1);
  folder_ = ::open(folderPath_.c_str(), platform::kOpenPathOnly | O_DIRECTORY | O_CLOEXEC);
  ownsFolder_ = true;
  if (folder_ < 0) {
    fail(errno);
    return;
  }
  openTemporary(exists ? &existing : nullptr);
}

OutputFile::OutputFile(int folder, std::string name, std::string shown)
    : path_(std::move(shown)), finalName_(std::move(name)), folder_(folder) {
  buffer_.reserve(kBufferSize);
  replacing_ = true;
  folderPath_ = platform::folderHandlePath(folder_);
  struct stat existing {};
  const bool exists =
      ::fstatat(folder_, finalName_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
  openTemporary(exists ? &existing : nullptr);
}

void OutputFile::openTemporary(const struct stat* existing) {
  const mode_t mode = existing ? existing->st_mode & 07777 : 0666;
#ifdef O_TMPFILE
  fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  unnamed_ = fd_ >= 0;
#endif
  if (fd_ < 0) {
    static std::atomic<unsigned> made{0};
    const auto clock = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      std::string candidate =
          temporaryName(folder_, finalName_,
                        std::to_string(::getpid()) + "-" + std::to_string((clock ^ made++ * 2654435761u) % 1000000));
      fd_ = ::openat(folder_, candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd_ >= 0) tempName_ = std::move(candidate);
      else if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
      // The folder's own error tells more than the temporary file's.
      fail(errno);
      return;
    }
    addPending(folderPath_ + "/" + tempName_);
    if (!existing) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd_, mode & ~mask);
    }
  }
  struct stat made {};
  if (::fstat(fd_, &made) == 0) identity_ = FileId{made.st_dev, made.st_ino};
  if (existing) {
    // The new file takes the old one's permissions and, where allowed, its owner.
    ::fchmod(fd_, mode);
    if (::fchown(fd_, existing->st_uid, existing->st_gid) != 0) {
      // Not permitted: the new file keeps our ownership, as a newly created one would.
    }
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
  if (!tempName_.empty()) {
    ::unlinkat(folder_, tempName_.c_str(), 0);
    dropPending(folderPath_ + "/" + tempName_);
  }
  if (ownsFolder_ && folder_ >= 0) ::close(folder_);
}

void OutputFile::fail(int code) {
  if (error_ == 0) error_ = code ? code : EIO;
}

void OutputFile::write(std::string_view data) {
  if (!ok()) return;
  if (buffer_.size() + data.size() <= kBufferSize) {
    buffer_ += data;
    return;
  }
  flush();
  if (data.size() < kBufferSize) buffer_ += data;
  else writeAll(data);  // a large piece goes out as it is, without a copy
}

void OutputFile::flush() {
  writeAll(buffer_);
  buffer_.clear();
}

void OutputFile::writeAll(std::string_view data) {
  while (ok() && !data.empty()) {
    const ssize_t wrote = ::write(fd_, data.data(), data.size());
    if (wrote < 0) {
      if (errno != EINTR) fail(errno);
      continue;
    }
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

bool OutputFile::prepare() {
  if (prepared_) return ok();
  prepared_ = true;
  flush();
  if (!ok()) return false;
  if (fd_ == STDOUT_FILENO) return true;
  const int fd = fd_;
  fd_ = -1;
  if (!replacing_) {
    if (::close(fd) != 0) fail(errno);
    return ok();
  }
  if (unnamed_) {
    // An unnamed file gets a temporary name once complete, then takes the final one: a link
    // cannot replace a file, a rename can.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
      std::string candidate = temporaryName(
          folder_, finalName_, std::to_string(::getpid()) + "-" + std::to_string(fd) + "-" + std::to_string(attempt));
      if (::linkat(AT_FDCWD, self.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        tempName_ = std::move(candidate);
      } else if (errno != EEXIST) {
        fail(errno);
        break;
      }
    }
    if (ok() && tempName_.empty()) fail(EEXIST);
    if (!ok()) {
      ::close(fd);
      return false;
    }
  }
  if (::close(fd) != 0) fail(errno);
  return ok();
}

bool OutputFile::commit() {
  if (!prepare()) return false;
  if (!tempName_.empty() && ::renameat(folder_, tempName_.c_str(), folder_, finalName_.c_str()) != 0) fail(errno);
  if (ok() && !tempName_.empty()) {
    dropPending(folderPath_ + "/" + tempName_);
    tempName_.clear();
  }
  return ok();
}

OutputFile::Commit OutputFile::commitUnlessTaken() {
  if (!prepare()) return Commit::failed;
  if (tempName_.empty()) return Commit::done;
  if (platform::renameWithoutReplacing(folder_, tempName_.c_str(), folder_, finalName_.c_str()) != 0) {
    if (errno == EEXIST) return Commit::taken;
    if (errno != EINVAL && errno != ENOSYS) {
      fail(errno);
      return Commit::failed;
    }
    // A file system that cannot rename without replacing: asked first, which leaves a moment between.
    struct stat there {};
    if (::fstatat(folder_, finalName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return Commit::taken;
    return commit() ? Commit::done : Commit::failed;
  }
  dropPending(folderPath_ + "/" + tempName_);
  tempName_.clear();
  return Commit::done;
}

std::string OutputFile::displayName() const { return path_.empty() ? "standard output" : path_; }

}  // namespace tolvu
