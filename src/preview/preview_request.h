#pragma once
// What the preview extension decides for one file request, around the page itself: in plain C++,
// so that the desktop's provider and the stand-in decide alike, and the tests see it.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "preview/pipeline.h"
#include "preview/settings.h"
#include "preview/style.h"
#include "tolvu/tolvu.h"

namespace tolvu {

// The most of a file the desktop's extension reads: it runs under the platform's memory limits.
inline constexpr std::uintmax_t kPreviewMaxBytes = 16u << 20;
// The most of one image, and of all images together, that goes along with a page.
inline constexpr std::uintmax_t kPreviewMaxImageBytes = 8u << 20;
inline constexpr std::uintmax_t kPreviewMaxImagesBytes = 32u << 20;

struct PreviewDocument {
  std::string bytes;             // the file, or its first lines when it is larger than the limit
  std::uintmax_t fileBytes = 0;  // the whole file's size
  bool isCut() const { return bytes.size() < fileBytes; }
};

// The file's bytes, at most `maxBytes` of them: a larger file is cut after its last line feed
// within them (or, with none, before a UTF-8 character that would not fit). Or the read's own
// error, which goes to the host unchanged.
std::variant<PreviewDocument, ReadError> readPreviewDocument(const std::string& path, std::uintmax_t maxBytes);

// The reply's title, not escaped: the file name without its last extension; for a cut document,
// followed by " (first 16 MB of 40 MB)".
std::string previewTitle(std::string_view path, const PreviewDocument& document);

// The person's settings file for a sandboxed extension: the sandbox points HOME at the extension's
// own container, so the home folder comes from the user database (HOME only when it has none). The
// extensions' entitlements let them read ~/.config/tolvu/ and nothing else of the home folder.
// Empty when there is no home folder at all.
std::string previewSettingsFile();

// The person's settings for previews: those in the file at `path`, or none when it is absent,
// unreadable or faulty. A preview shows the defaults rather than fail; the program reports faults.
Settings previewSettings(const std::string& path);

// How a page reads and looks, from the settings. A stylesheet that cannot be read (the sandbox may
// not allow it) is left out.
struct PreviewChoices {
  RenderOptions options;
  PreviewStyle style;
};
PreviewChoices previewChoices(const Settings& settings);

// The C API's options for a page with these choices and title. They point into both, which must
// outlive them.
tolvu_page_options pageOptions(const PreviewChoices& choices, const std::string& title);

// An image a page shows from a file near its document, handed to the host with the page.
struct PreviewAttachment {
  std::string identifier;   // the page refers to it as "cid:" and this
  std::string contentType;  // "image/png", ...
  std::string bytes;
};

// The images of `page` whose addresses are relative paths, resolved against the folder of the
// document at `documentPath`; each is read (a known image type, within the limits above) and the
// page then points at it as an attachment. An image that cannot be read (missing, too large, or out
// of the sandbox's reach) keeps its address, and the page shows its alternative text as a browser
// does for any missing image. When anything is attached, the page's own security policy, if it has
// one, allows "cid:" images too; the page of `tolvu FILE` keeps its policy as it is.
std::vector<PreviewAttachment> attachLocalImages(std::string& page, std::string_view documentPath);

}  // namespace tolvu
