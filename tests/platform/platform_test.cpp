/*
 * Runs the platform layer against the real file system, in a temporary folder that the fixture
 * makes before each test and removes afterwards. The tests reach that folder both by path and
 * through open descriptors, and compare the two views. Removal goes by `path_`, so a test that
 * moves the folder must update it. Where a system may lack an operation, the test reads errno
 * straight after the first call and skips itself.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/platform.h"

using namespace tolvu;

namespace {

// A fresh folder, by its real path (links resolved, as the system reports paths), removed after.
class PlatformFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvu-platform-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(pattern.c_str(), real), nullptr);
    path_ = real;
  }
  void TearDown() override { std::filesystem::remove_all(path_); }
  // A failed ASSERT here leaves only this helper; the calling test records the failure and runs
  // on.
  void write(const std::string& name, const std::string& text) {
    const int fd = ::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  std::string path_;
};

}  // namespace

TEST(Platform, ExecutablePathIsThisProgramsFile) {
  const std::string self = platform::executablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), '/');
  struct stat info {};
  ASSERT_EQ(::stat(self.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_TRUE(platform::hasDynamicLoader());  // the tests link the C++ runtime dynamically
}

TEST_F(PlatformFolder, DescriptorPathsFollowTheFolder) {
  const int folder = ::open(path_.c_str(), platform::kOpenPathOnly | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(platform::descriptorPath(folder), path_);
  // Moved while open: the descriptor's path says where it is now, and the handle path still leads
  // to it.
  const std::string moved = path_ + "-moved";
  ASSERT_EQ(::rename(path_.c_str(), moved.c_str()), 0);
  const std::string old = path_;
  // Both `write` and TearDown use `path_`, so from here they reach the folder under its new name.
  path_ = moved;
  EXPECT_EQ(platform::descriptorPath(folder), moved);
  write("in.txt", "here");
  struct stat through {
  }, direct{};
  ASSERT_EQ(::stat((platform::folderHandlePath(folder) + "/in.txt").c_str(), &through), 0);
  ASSERT_EQ(::stat((moved + "/in.txt").c_str(), &direct), 0);
  // Equal inode numbers show that the handle path and the new path lead to one file, not to two
  // with the same name.
  EXPECT_EQ(through.st_ino, direct.st_ino);
  EXPECT_EQ(platform::descriptorPath(-1), std::nullopt);
  ::close(folder);
}

TEST_F(PlatformFolder, RenameWithoutReplacingKeepsWhatIsThere) {
  write("new", "new");
  write("taken", "old");
  const int folder = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  errno = 0;
  const int refused = platform::renameWithoutReplacing(folder, "new", folder, "taken");
  // errno is saved at once, before a later call can change it.
  const int error = errno;
  if (refused != 0 && (error == EINVAL || error == ENOSYS)) GTEST_SKIP() << "this file system always replaces";
  EXPECT_NE(refused, 0);
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(platform::renameWithoutReplacing(folder, "new", folder, "free"), 0);
  struct stat info {};
  // The old name must be gone after the successful rename: the file was moved, not linked a second
  // time.
  EXPECT_NE(::stat((path_ + "/new").c_str(), &info), 0);
  EXPECT_EQ(::stat((path_ + "/free").c_str(), &info), 0);
  EXPECT_EQ(::stat((path_ + "/taken").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 3);
  ::close(folder);
}

TEST_F(PlatformFolder, OpenResolvedBeneathRefusesTheWayOut) {
  ASSERT_EQ(::mkdir((path_ + "/inner").c_str(), 0755), 0);
  write("inner/file", "x");
  // From `inner`, "../.." is the parent of the test's folder, so `up` leads outside, while `link`
  // stays within `inner`.
  ASSERT_EQ(::symlink("../..", (path_ + "/inner/up").c_str()), 0);
  ASSERT_EQ(::symlink("file", (path_ + "/inner/link").c_str()), 0);
  const int inner = ::open((path_ + "/inner").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(inner, 0);
  // A plain file is opened first, so ENOSYS here can only mean that the operation is missing, not
  // that a path was refused.
  const int first = platform::openResolvedBeneath(inner, "file", O_RDONLY | O_CLOEXEC, false);
  if (first < 0 && errno == ENOSYS) {
    ::close(inner);
    GTEST_SKIP() << "the system resolves no path beneath a folder: the callers walk it";
  }
  ASSERT_GE(first, 0);
  ::close(first);
  const auto refused = [inner](const char* path, bool followLinks) {
    const int fd = platform::openResolvedBeneath(inner, path, O_RDONLY | O_CLOEXEC, followLinks);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  };
  // The path ends at a file inside `inner`, but passes through its parent on the way, and that is
  // enough for refusal.
  EXPECT_TRUE(refused("../inner/file", true));
  // A link that climbs out and back in to the same file.
  const std::string outAndBack = "up/" + std::filesystem::path(path_).filename().string() + "/inner/file";
  // Links are allowed here, so the refusal comes from leaving the folder. With the folder at
  // /tmp/a, `up` gives /tmp and "a/inner/file" leads back.
  EXPECT_TRUE(refused(outAndBack.c_str(), true));
  EXPECT_TRUE(refused("link", false));
  // The same link opens once links may be followed, so the refusal before came from the flag
  // alone.
  EXPECT_FALSE(refused("link", true));
  ::close(inner);
}
