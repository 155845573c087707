#pragma once
// Files opened below a folder and never outside it, whatever links or renames lie on the way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvu {

// An open file descriptor, closed when dropped.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The file or folder at `relative` ("a/b.png"; "" for the folder itself) below the folder open as
// `root`, opened for reading without blocking: the kernel resolves every segment and symbolic link
// beneath `root` and refuses the rest (openat2 with RESOLVE_BENEATH); systems without openat2 (older
// kernels, macOS) walk one segment at a time and refuse every symbolic link. The descriptor, or -errno.
int openBeneath(int root, const std::string& relative);
// openBeneath through real folders only: a symbolic link anywhere on the way, or at the end, is
// refused (ELOOP), and a path of any length is opened, PATH_MAX bytes at a time. `flags` are
// open's (O_DIRECTORY...), with O_CLOEXEC added. The descriptor, or -errno.
int openRealBeneath(int root, std::string_view relative, int flags);
// Where the kernel says `fd` lies below the folder open as `root` ("" for the folder itself), or
// nullopt when it is not below it.
std::optional<std::string> pathBelow(int root, int fd);
// openBeneath, refused (ENOENT) also when where the file really lies has a hidden segment: a link
// may lead to a hidden name.
UniqueFd openVisibleBeneath(int root, const std::string& relative);

// The largest file that the server serves and that a site reads, unless --max-size says otherwise.
inline constexpr std::uintmax_t kDefaultMaxFileSize = 64u << 20;

// The whole of the file open as `fd`, when it is a regular file of at most `maxSize` bytes, read
// no further than that however it grows meanwhile: `failure` is empty, or says why it was not read
// ("not a regular file", "larger than N bytes", or the system's reason).
struct BoundedRead {
  std::string bytes;
  std::string failure;
};
BoundedRead readRegularFile(int fd, std::uintmax_t maxSize);

}  // namespace tolvu
