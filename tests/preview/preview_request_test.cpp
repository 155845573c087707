// The preview extension's decisions around the page: what it reads, its title, its options and
// the images it hands along.
#include "preview/preview_request.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "preview/page.h"

using namespace tolvu;

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder with an img subfolder. The name depends on the process id alone,
// so the tests of one process share it in turn, and SetUp clears what an earlier run may have
// left.
class PreviewRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "img");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, std::string_view bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_ = fs::temp_directory_path() / ("tolvu-preview-request-" + std::to_string(::getpid()));
};

}  // namespace

// The lines take 6, 9 and 11 bytes, 26 in all. A limit of 20 ends inside the third line, so the
// cut goes back to 15; a limit of 13 ends inside the second and goes back to 6. At 25 the next
// byte is the line feed, so the last line is already whole and stays without it.
TEST_F(PreviewRequest, ALargeFileIsCutAfterItsLastWholeLine) {
  const std::string path = write("notes.md", "# One\nline two\nline three\n");
  const struct {
    std::uintmax_t maxBytes;
    std::string_view kept;
  } cases[] = {
      {1000, "# One\nline two\nline three\n"},  // all of it
      {26, "# One\nline two\nline three\n"},    // exactly its size
      {25, "# One\nline two\nline three"},      // the limit falls on the last line feed
      {20, "# One\nline two\n"},
      {13, "# One\n"},  // "line two" would not fit whole
      {3, "# O"},       // no line feed at all within the limit
  };
  for (const auto& c : cases) {
    const auto read = readPreviewDocument(path, c.maxBytes);
    ASSERT_TRUE(std::holds_alternative<PreviewDocument>(read));
    const auto& document = std::get<PreviewDocument>(read);
    EXPECT_EQ(document.bytes, c.kept) << c.maxBytes;
    // The full size of the file is kept whatever the limit, since isCut and the title depend on
    // it.
    EXPECT_EQ(document.fileBytes, 26u);
    EXPECT_EQ(document.isCut(), c.kept.size() < 26) << c.maxBytes;
  }
  // Without a line feed, the cut never splits a character ("é" is two bytes).
  const std::string accents = write("accents.md", "a\xC3\xA9\xC3\xA9");
  // A limit of 2 would end after the first byte of a two-byte character, so the cut goes back to
  // 1; a limit of 3 ends exactly between two characters.
  EXPECT_EQ(std::get<PreviewDocument>(readPreviewDocument(accents, 2)).bytes, "a");
  EXPECT_EQ(std::get<PreviewDocument>(readPreviewDocument(accents, 3)).bytes, "a\xC3\xA9");

  EXPECT_EQ(previewTitle(path, std::get<PreviewDocument>(readPreviewDocument(path, 1000))), "notes");
  EXPECT_EQ(previewTitle(path, std::get<PreviewDocument>(readPreviewDocument(path, 20))),
            "notes (first 15 bytes of 26 bytes)");
  // The document is made by hand, so the stated 40 MB needs no file of that size. Sizes are
  // rounded for reading: 1536 bytes, one and a half KB, show as 2 KB, and 5 MB keeps one decimal
  // where 16 and 40 have none.
  EXPECT_EQ(previewTitle("/a/report.final.md", PreviewDocument{std::string(16u << 20, 'x'), 40u << 20}),
            "report.final (first 16 MB of 40 MB)");
  EXPECT_EQ(previewTitle("a&b <c>.md", PreviewDocument{std::string(1536, 'x'), 5u << 20}),
            "a&b <c> (first 2 KB of 5.0 MB)");  // not escaped: the page's title escapes it
}

TEST_F(PreviewRequest, AnUnreadableFileIsTheReadsOwnError) {
  const auto missing = readPreviewDocument((dir_ / "gone.md").string(), kPreviewMaxBytes);
  ASSERT_TRUE(std::holds_alternative<ReadError>(missing));
  EXPECT_EQ(std::get<ReadError>(missing).code, ENOENT);
  EXPECT_EQ(std::get<ReadError>(readPreviewDocument(dir_.string(), kPreviewMaxBytes)).code, EISDIR);
  const std::string locked = write("locked.md", "secret");
  ::chmod(locked.c_str(), 0);
  if (::geteuid() != 0) {  // root reads it anyway
    // A limit smaller than the file changes nothing about the error. The locked file does not
    // hinder TearDown, as deleting it depends on the folder's rights.
    EXPECT_EQ(std::get<ReadError>(readPreviewDocument(locked, 3)).code, EACCES);
  }
}

TEST_F(PreviewRequest, SettingsMakeThePageOptions) {
  write("mine.css", "\xEF\xBB\xBFh1 { color: teal; }");
  write("config.toml",
        "font = \"serif\"\nsize = 18.5\nwidth = \"narrow\"\nvision = \"tritanopia\"\ncss = \"mine.css\"\n");
  // The stylesheet is named relative to the settings file, so it is found in the fixture's folder;
  // its byte-order mark is gone from extraCSS below.
  const PreviewChoices choices = previewChoices(previewSettings((dir_ / "config.toml").string()));
  EXPECT_EQ(choices.style.font, PreviewFont::serif);
  EXPECT_EQ(choices.style.extraCSS, "h1 { color: teal; }");
  const std::string title = "notes";
  // The C struct carries plain char pointers, so choices and title are named variables that last
  // as long as options is used.
  const tolvu_page_options options = pageOptions(choices, title);
  EXPECT_EQ(options.struct_size, sizeof(tolvu_page_options));
  EXPECT_EQ(options.flags, 0u);
  EXPECT_STREQ(options.title, "notes");
  EXPECT_EQ(options.font, TOLVU_FONT_SERIF);
  EXPECT_EQ(options.size, 19);  // rounded to whole pixels
  EXPECT_EQ(options.width, TOLVU_WIDTH_NARROW);
  EXPECT_STREQ(options.css, "h1 { color: teal; }");
  EXPECT_EQ(options.vision, TOLVU_VISION_TRITANOPIA);
  // The page through the C API is the pipeline's page in that style.
  std::string page;
  ASSERT_EQ(
      tolvu_render_page(
          "# Hi\n", 5, &options,
          [](const char* data, size_t size, void* out) { static_cast<std::string*>(out)->append(data, size); }, &page),
      TOLVU_OK);
  EXPECT_EQ(page, renderPage("# Hi\n", "notes.md", {}, choices.style));

  // No settings, faulty settings, a stylesheet out of reach: the defaults, never a failure.
  const tolvu_page_options defaults = pageOptions(previewChoices({}), title);
  EXPECT_EQ(defaults.font, TOLVU_FONT_SANS);
  EXPECT_EQ(defaults.size, 16.0);
  EXPECT_EQ(defaults.width, TOLVU_WIDTH_MEDIUM);
  // No stylesheet is a null pointer, not an empty string.
  EXPECT_EQ(defaults.css, nullptr);
  EXPECT_EQ(defaults.vision, TOLVU_VISION_NORMAL);
  EXPECT_EQ(previewSettings((dir_ / "absent.toml").string()), Settings{});
  write("bad.toml", "font = \"comic\"\n");
  // The same text is an error for parseSettings; here it gives way to the defaults so that the
  // preview still appears.
  EXPECT_EQ(previewSettings((dir_ / "bad.toml").string()), Settings{});
  Settings unreachable;
  unreachable.css = (dir_ / "absent.css").string();
  unreachable.width = PreviewWidth::wide;
  // A stylesheet that cannot be read costs just its own rules: the width set beside it is kept.
  const PreviewChoices partial = previewChoices(unreachable);
  EXPECT_EQ(partial.style.extraCSS, "");
  EXPECT_EQ(partial.style.width, PreviewWidth::wide);
}

TEST_F(PreviewRequest, ImagesNextToTheDocumentGoAlongAsAttachments) {
  write("pic.png", "PNG bytes");
  write("img/two words.JPG", "JPEG bytes");
  write("notes.txt", "not an image");
  write("big.png", std::string(kPreviewMaxImageBytes + 1, 'x'));
  const std::string document = (dir_ / "doc.md").string();
  std::string page =
      "<p><img src=\"pic.png\" alt=\"a\"> <img src=\"img/two%20words.JPG?v=2#top\" alt=\"b\"> "
      "<img src=\"pic.png\" alt=\"again\"> <img src=\"https://example.com/x.png\" alt=\"web\"> "
      "<img src=\"data:image/png;base64,AAAA\" alt=\"inline\"> <img src=\"/etc/x.png\" alt=\"absolute\"> "
      "<img src=\"missing.png\" alt=\"gone\"> <img src=\"notes.txt\" alt=\"text\"> "
      "<img src=\"big.png\" alt=\"big\"> <img src=\"\" alt=\"empty\"> <img alt=\"no address\"></p>\n"
      "<pre><code>&lt;img src=\"pic.png\"&gt;</code></pre>";
  const std::vector<PreviewAttachment> attachments = attachLocalImages(page, document);
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0].identifier, "image-1");
  EXPECT_EQ(attachments[0].contentType, "image/png");
  EXPECT_EQ(attachments[0].bytes, "PNG bytes");
  EXPECT_EQ(attachments[1].identifier, "image-2");
  EXPECT_EQ(attachments[1].contentType, "image/jpeg");
  EXPECT_EQ(attachments[1].bytes, "JPEG bytes");
  EXPECT_EQ(page,
            "<p><img src=\"cid:image-1\" alt=\"a\"> <img src=\"cid:image-2\" alt=\"b\"> "
            "<img src=\"cid:image-1\" alt=\"again\"> <img src=\"https://example.com/x.png\" alt=\"web\"> "
            "<img src=\"data:image/png;base64,AAAA\" alt=\"inline\"> <img src=\"/etc/x.png\" alt=\"absolute\"> "
            "<img src=\"missing.png\" alt=\"gone\"> <img src=\"notes.txt\" alt=\"text\"> "
            "<img src=\"big.png\" alt=\"big\"> <img src=\"\" alt=\"empty\"> <img alt=\"no address\"></p>\n"
            "<pre><code>&lt;img src=\"pic.png\"&gt;</code></pre>");

  // A page of the renderer's own: the image of `![a](pic.png)` goes along; a page without any is untouched.
  std::string rendered = renderPage("![a](pic.png) and ![b](missing.png)\n", document);
  const std::string before = rendered;
  ASSERT_EQ(attachLocalImages(rendered, document).size(), 1u);
  EXPECT_EQ(rendered.size(), before.size() - std::string("pic.png").size() + std::string("cid:image-1").size());
  std::string plain = renderPage("# No images\n", document);
  EXPECT_TRUE(attachLocalImages(plain, document).empty());
  EXPECT_EQ(plain, renderPage("# No images\n", document));

  // An image the extension can see but not read, as the sandbox answers for the document's
  // neighbours, keeps its address, and the next one still goes along.
  const std::string locked = write("locked.png", "PNG bytes");
  ::chmod(locked.c_str(), 0);
  if (::geteuid() != 0) {  // root reads it anyway
    std::string refused = "<img src=\"locked.png\" alt=\"x\"><img src=\"pic.png\" alt=\"y\">";
    ASSERT_EQ(attachLocalImages(refused, document).size(), 1u);
    EXPECT_EQ(refused, "<img src=\"locked.png\" alt=\"x\"><img src=\"cid:image-1\" alt=\"y\">");
  }
}

TEST_F(PreviewRequest, AnAttachingPageAllowsAttachedImagesInItsOwnPolicy) {
  write("pic.png", "PNG bytes");
  const std::string document = (dir_ / "doc.md").string();
  const RenderOptions github{.dialect = Dialect::github};
  // The GitHub dialect's page has a policy, which "cid:" must pass: "*" covers only network schemes.
  const std::string original = renderPage("![a](pic.png)\n", document, github);
  ASSERT_NE(original.find(kContentSecurityPolicy), std::string::npos);
  std::string page = original;
  ASSERT_EQ(attachLocalImages(page, document).size(), 1u);
  EXPECT_NE(page.find("<img src=\"cid:image-1\""), std::string::npos);
  const auto policy = page.find("<meta http-equiv=\"Content-Security-Policy\"");
  ASSERT_LT(policy, page.find("</head>"));
  EXPECT_EQ(page.substr(policy, page.find('>', policy) + 1 - policy),
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
            "img-src * data: cid:\">");
  // Nothing attached, nothing changed: the policy stays the one `tolvu FILE` writes.
  std::string none = renderPage("![a](missing.png) and `cid:` in text\n", document, github);
  const std::string before = none;
  EXPECT_TRUE(attachLocalImages(none, document).empty());
  EXPECT_EQ(none, before);
  // The Tolvu dialect's page has no policy of its own, and gets none.
  std::string own = renderPage("![a](pic.png)\n", document);
  ASSERT_EQ(attachLocalImages(own, document).size(), 1u);
  EXPECT_EQ(own.find("Content-Security-Policy"), std::string::npos);
}
