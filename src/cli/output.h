#pragma once
// Where pages go: standard output, or a file replaced whole or not at all.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

// A file's identity: the same file, however its path is spelt or linked.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// The identity of what `path` names (links followed), or nullopt when it does not exist.
std::optional<FileId> fileId(const std::string& path);
// The identity of the file open as `fd`, when that is a regular file.
std::optional<FileId> regularFileId(int fd);

// Output written in large pieces to standard output or to one file. A regular file (new or
// replaced) is written beside its final place and renamed there by commit(), so that until then
// an earlier file of that name stays intact, and a failure or a signal leaves no partial page.
// Anything else (a device, a pipe) is written in place.
class OutputFile {
 public:
  // Standard output when `path` is empty. Check ok() before writing.
  explicit OutputFile(std::string path);
  // The regular file `name` in the folder open as `folder` (kept open until commit), which
  // messages call `shown`. Whatever has that name (a file, a symbolic link, a pipe) is replaced at
  // commit(), never followed or written through; a regular file's permissions are kept.
  OutputFile(int folder, std::string name, std::string shown);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // without a commit, the page written so far is dropped

  bool ok() const { return error_ == 0; }
  void write(std::string_view data);
  // Puts the page in place; false when anything failed, with error() saying why.
  bool commit();
  // As commit(), unless a file has the name already: then taken, and commit() may still put the
  // page in its place.
  enum class Commit { done, taken, failed };
  Commit commitUnlessTaken();
  // The file being written, before and after it takes its name (unknown for standard output).
  std::optional<FileId> identity() const { return identity_; }
  // The system's error number of the first failure.
  int error() const { return error_; }
  // How messages name the output.
  std::string displayName() const;

 private:
  void flush();
  void writeAll(std::string_view data);
  void fail(int code);
  // Opens the file written beside the final one, in `folder_`; `existing` is the file it replaces.
  void openTemporary(const struct stat* existing);
  // Writes out the rest and gives the file a temporary name beside its place, once.
  bool prepare();

  std::string path_;
  std::string finalName_;   // where the rename goes, in `folder_`: its links followed from `path_`
  std::string folderPath_;  // how the signal handler names `folder_`
  std::string tempName_;    // a named temporary file in `folder_`, when the file system has no unnamed ones
  int folder_ = -1;
  bool ownsFolder_ = false;
  std::string buffer_;
  int fd_ = -1;
  bool replacing_ = false;  // written beside its place, renamed by commit()
  bool unnamed_ = false;    // an O_TMPFILE file, given a name only by commit()
  bool prepared_ = false;
  std::optional<FileId> identity_;
  int error_ = 0;
};

}  // namespace tolvu
