/*
 * Follows a document from its file to the finished page: splitting into lines, the title, reading,
 * rendering, and the provider that answers preview requests. Much of it compares two routes that
 * must agree, such as CR LF with LF, a file read in pieces with the same bytes in memory, and a
 * provider's reply with previewPage called directly. Scratch supplies the files, and bodyOfFile
 * and bodyOfBytes collect the streamed HTML of the two routes. Tests with pipes need a second
 * thread for the writing end, which is joined before the results are compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "preview/pipeline.h"
#include "preview/preview_provider.h"
#include "test_support.h"

using namespace tolvu;

namespace {

namespace fs = std::filesystem;

// A scratch folder of files, removed at the end of the test.
class Scratch {
 public:
  // The process id separates test processes and the counter separates folders within one process,
  // so two Scratch objects do not share files.
  Scratch()
      : dir_(fs::temp_directory_path() /
             ("tolvu-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ignored;
    // The owner's rights on the folder come back first, since removing entries needs write access
    // to it. Errors go into a code because a destructor must not throw.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string write(const std::string& name, std::string_view bytes) const {
    const fs::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Creates nothing, which makes it fit for missing files and for pipes yet to be made; an empty
  // name gives the folder itself.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  static inline std::atomic<int> counter_{0};
  fs::path dir_;
};

std::vector<std::string> lines(std::string_view bytes) {
  std::vector<std::string> out;
  for (const auto& line : documentLines(bytes)) out.push_back(u8(line));
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(DocumentLines, NormalisesLineEndsAndTabsThenSplits) {
  EXPECT_EQ(lines(""), Lines{""});
  // A line feed separates lines rather than ending them, so a final one leaves an empty last line,
  // and an empty document still has one line.
  EXPECT_EQ(lines("a\n"), (Lines{"a", ""}));
  EXPECT_EQ(lines("a\r\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(lines("a\rb\r"), Lines{"a\rb\r"});  // a lone CR is no line break
  // The CR directly before the LF goes with it; the one before that stays as text.
  EXPECT_EQ(lines("a\r\r\nb"), (Lines{"a\r", "b"}));
  // A tab becomes four spaces wherever it stands. The second one here follows column 5, where a
  // tab stop would have given three.
  EXPECT_EQ(lines("\tx\ty"), Lines{"    x    y"});
  EXPECT_EQ(lines("\xEF\xBB\xBF# T"), Lines{"# T"});  // the byte-order mark goes
  EXPECT_EQ(lines("a\xFF"), Lines{"a\xEF\xBF\xBD"});  // invalid UTF-8 repaired to U+FFFD
}

TEST(Title, LastComponentWithoutItsLastExtensionEscaped) {
  // The last dot counts as the start of an extension unless it opens the name, so ".hidden" stays
  // whole and "report.final.md" loses just ".md". Quotes are escaped along with & and the angle
  // brackets.
  const struct {
    std::string_view path, title;
  } cases[] = {
      {"/x/report.final.md", "report.final"},  {"README", "README"},      {"a&b <final>.md", "a&amp;b &lt;final&gt;"},
      {"dir/\"q\".markdown", "&quot;q&quot;"}, {"/x/.hidden", ".hidden"}, {"-", "-"}};
  for (const auto& c : cases) EXPECT_EQ(escapedTitle(c.path), c.title) << c.path;
}

TEST(Pipeline, SameDocumentWithCrLfOrLfRendersTheSamePage) {
  EXPECT_EQ(renderPage("a\r\nb\r\n\r\nc", "x.md"), renderPage("a\nb\n\nc", "x.md"));
  const std::string empty = renderPage("", "empty.md");
  EXPECT_NE(empty.find("<title>empty</title>"), std::string::npos);
  EXPECT_TRUE(empty.ends_with("<article id=\"content\"></article></body>\n</html>"));
}

TEST(Pipeline, ReadErrorsReachTheCaller) {
  Scratch scratch;
  auto missing = previewPage(scratch.path("missing.md"));
  ASSERT_TRUE(std::holds_alternative<ReadError>(missing));
  EXPECT_EQ(std::get<ReadError>(missing).code, ENOENT);
  // An empty name means the scratch folder itself, so this asks for the preview of a directory.
  auto directory = previewPage(scratch.path(""));
  ASSERT_TRUE(std::holds_alternative<ReadError>(directory));
  EXPECT_EQ(std::get<ReadError>(directory).code, EISDIR);
  if (::geteuid() != 0) {  // root reads everything
    const std::string locked = scratch.write("locked.md", "x");
    ::chmod(locked.c_str(), 0);
    EXPECT_TRUE(std::holds_alternative<ReadError>(previewPage(locked)));
  }
  // The length is given because the literal starts with a NUL, at which a plain string conversion
  // would stop. Bytes that are not text still give a page, not an error.
  const std::string binary = scratch.write("bin.md", std::string("\x00\x01\xFF\xFE", 4));
  EXPECT_TRUE(std::holds_alternative<std::string>(previewPage(binary)));
}

// Whatever the file: empty, one byte, sized, or a pipe with no size whose bytes come in many pieces.
TEST(Pipeline, ReadsEveryByteOfRegularFilesAndPipes) {
  Scratch scratch;
  std::string large;
  // Numbered lines make a lost, repeated or swapped piece visible, which a run of one letter would
  // not.
  for (int k = 0; large.size() < 200000; ++k) large += "line " + std::to_string(k) + "\n";
  for (const std::string& bytes : {std::string(), std::string("x"), std::string(5560, 'a'), large}) {
    const auto read = readWholeFile(scratch.write("doc.md", bytes));
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), bytes) << bytes.size();
  }
  const std::string fifo = scratch.path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe waits for its other end, so writing and reading on one thread would block for
  // good. The join comes before the ASSERT, because returning with a joinable thread would end the
  // process.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << large; });
  const auto piped = readWholeFile(fifo);
  writer.join();
  ASSERT_TRUE(std::holds_alternative<std::string>(piped));
  EXPECT_EQ(std::get<std::string>(piped), large);
}

// Slot i of each vector belongs to request i, so the callbacks share no element and need no lock.
// Every fourth request, 3, 7 and so on up to 23, names a missing file, which mixes failures among
// the successes.
TEST(PreviewProvider, ManyRequestsAtOnceEachAnsweredOnce) {
  Scratch scratch;
  constexpr int kRequests = 24;
  std::vector<std::string> paths;
  for (int i = 0; i < kRequests; ++i)
    paths.push_back(i % 4 == 3
                        ? scratch.path("missing" + std::to_string(i) + ".md")
                        : scratch.write("doc" + std::to_string(i) + ".md", "# Doc " + std::to_string(i) + "\n\ntext"));
  PreviewProvider provider;
  std::vector<std::promise<void>> done(kRequests);
  std::vector<std::atomic<int>> calls(kRequests);
  std::vector<std::shared_ptr<QLPreviewReply>> replies(kRequests);
  std::vector<std::optional<NSError>> errors(kRequests);
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> ranOnCaller{false};
  for (int i = 0; i < kRequests; ++i)
    provider.providePreview(QLFilePreviewRequest(NSURL::fileURLWithPath(paths[i])),
                            [&, i](std::shared_ptr<QLPreviewReply> reply, std::optional<NSError> error) {
                              if (std::this_thread::get_id() == caller) ranOnCaller = true;
                              replies[i] = std::move(reply);
                              errors[i] = std::move(error);
                              // The reply and error are stored before the promise is set, so the
                              // waiting thread is sure to see them. Setting a promise twice
                              // throws; a second call therefore just raises the count, which is
                              // checked below.
                              if (++calls[i] == 1) done[i].set_value();
                            });
  // The locals captured by reference must outlive the callbacks, so nothing is read until each
  // request has been answered.
  for (auto& promise : done) promise.get_future().wait();
  EXPECT_FALSE(ranOnCaller);
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(calls[i], 1);
    if (i % 4 == 3) {
      EXPECT_FALSE(replies[i]);
      ASSERT_TRUE(errors[i]);
      EXPECT_EQ(errors[i]->code, ENOENT);
      continue;
    }
    ASSERT_TRUE(replies[i]);
    EXPECT_FALSE(errors[i]);
    EXPECT_EQ(replies[i]->contentType(), UTType::html);
    EXPECT_EQ(replies[i]->contentSize(), (CGSize{820.0, 1000.0}));
    const std::string expected = std::get<std::string>(previewPage(paths[i]));
    EXPECT_EQ(replies[i]->data(), expected);
    EXPECT_EQ(replies[i]->data(), expected);  // the producer may be asked again
  }
}

namespace {

std::string bodyOfFile(const std::string& path, RenderOptions options) {
  auto opened = DocumentFile::open(path);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line leaves before std::get could throw.
  EXPECT_TRUE(std::holds_alternative<DocumentFile>(opened));
  if (!std::holds_alternative<DocumentFile>(opened)) return {};
  std::string html;
  const auto error =
      renderDocumentBody(std::get<DocumentFile>(opened), options, [&html](std::string_view piece) { html += piece; });
  EXPECT_FALSE(error.has_value());
  return html;
}

std::string bodyOfBytes(const std::string& bytes, RenderOptions options) {
  // A copy is handed over, so the caller's bytes remain for the next comparison.
  std::string html;
  renderDocumentBody(std::string(bytes), options, [&html](std::string_view piece) { html += piece; });
  return html;
}

}  // namespace

// A file is read a piece at a time into a buffer that moves what it has not used to its front and
// grows for a long line: every way a line can fall across pieces must give the HTML of the bytes.
TEST(DocumentFile, ReadInPiecesRendersAsItsBytesDo) {
  Scratch scratch;
  const std::size_t piece = std::size_t{1} << 18;  // the reader's first buffer
  std::string manyLines;
  // The line lengths grow with k and the text passes 786432 bytes, three first buffers, so the
  // buffer's edges fall at different places within a line.
  for (int k = 0; manyLines.size() < 3 * piece; ++k) manyLines += "- item *" + std::to_string(k) + "*\r\n";
  std::string crAtEdge(piece - 1, 'a');  // the CR of a CR LF is the buffer's last byte
  crAtEdge += "\r\nnext\r\n";
  // The table case reads fewer bytes than one buffer, but its 131072 tabs at four spaces each come
  // to 524288 characters, twice the buffer's size.
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF# Title\n\ttabbed\tline\n",
      "a\xFF\xFE\n\n> quote\r\n",
      manyLines,
      crAtEdge,
      std::string(piece + 7, 'x') + "\n\n" + std::string(3 * piece, '*') + "\n\tend",
      std::string(2 * piece, 'x') + "\n" + manyLines,  // the grown buffer goes back to its size
      "| a | b |\n|---|---|\n" + std::string(piece / 2, '\t') + "| 1 | 2 |\n",
  };
  for (const RenderOptions options : {RenderOptions{}, RenderOptions{true, true}}) {
    for (const std::string& bytes : cases) {
      const std::string path = scratch.write("doc.md", bytes);
      EXPECT_EQ(bodyOfFile(path, options), bodyOfBytes(bytes, options)) << bytes.size() << " bytes";
    }
  }
  // The page around it, and the GitHub dialect, which reads the file whole.
  const std::string path = scratch.write("doc.md", manyLines);
  auto opened = DocumentFile::open(path);
  ASSERT_TRUE(std::holds_alternative<DocumentFile>(opened));
  std::string page;
  // This overload takes a title that is already escaped, while the one compared below works it out
  // from the path.
  EXPECT_FALSE(renderPage(std::get<DocumentFile>(opened), escapedTitle(path), {}, PreviewStyle{},
                          [&page](std::string_view html) { page += html; }));
  EXPECT_EQ(page, renderPage(manyLines, path, {}, PreviewStyle{}));
  const RenderOptions github{.dialect = Dialect::github};
  EXPECT_EQ(bodyOfFile(path, github), bodyOfBytes(manyLines, github));
}

// A pipe gives its bytes in small pieces: a long line still ends up whole, and no byte is lost.
TEST(DocumentFile, ReadsPipesGivenInSmallPieces) {
  Scratch scratch;
  // One line of 700000 bytes is longer than two first buffers, so it cannot be held without
  // growing.
  std::string bytes = "# Piped\n\n" + std::string(700000, 'y') + "\nshort\n";
  for (int k = 0; k < 20000; ++k) bytes += "line " + std::to_string(k) + "\n";
  const std::string fifo = scratch.path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");
    if (!out) return;
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      std::fwrite(bytes.data() + at, 1, std::min<std::size_t>(1000, bytes.size() - at), out);
      // Without the flush, stdio would gather these pieces into larger writes and the reader would
      // not meet short reads.
      std::fflush(out);
    }
    std::fclose(out);
  });
  const std::string html = bodyOfFile(fifo, {});
  writer.join();
  EXPECT_EQ(html, bodyOfBytes(bytes, {}));
}

TEST(DocumentFile, OpeningGivesTheErrorsOfAWholeRead) {
  Scratch scratch;
  // POSIX lets a directory be opened for reading and fails at the first read, so open has to find
  // that out itself to give the same error. The whole ReadError is compared, not just its code.
  for (const std::string& path : {scratch.path("missing.md"), scratch.path("")}) {
    auto opened = DocumentFile::open(path);
    auto whole = readWholeFile(path);
    ASSERT_TRUE(std::holds_alternative<ReadError>(opened)) << path;
    ASSERT_TRUE(std::holds_alternative<ReadError>(whole)) << path;
    EXPECT_EQ(std::get<ReadError>(opened), std::get<ReadError>(whole));
  }
}
