/*
 * Gathers what goes around a rendered page for one file request: the document's bytes up to a
 * limit, its title, the person's choices and the local images. The functions share no changing
 * state; each result is handed to the next by the caller. readPreviewDocument comes before
 * previewTitle, which needs both of its sizes. Settings flow from previewSettingsFile through
 * previewSettings and previewChoices to pageOptions. attachLocalImages works on finished HTML, so
 * it runs after rendering. A document that cannot be read is an error, while unreadable settings,
 * stylesheets or images just fall away.
 */
#include "preview/preview_request.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "preview/page.h"
#include "text/html.h"
#include "text/utf.h"

namespace tolvu {

namespace {

// A size as people read it: "900 bytes", "12 KB", "4.5 MB", "40 MB".
std::string shownSize(std::uintmax_t bytes) {
  char buffer[48];
  // Units are powers of 1024, and one decimal is shown only from 1 MB to below 10 MB: 12288 bytes
  // give "12 KB", 4718592 give 4718592 / 1048576 = "4.5 MB".
  if (bytes < 1024) std::snprintf(buffer, sizeof buffer, "%ju bytes", bytes);
  else if (bytes < (1u << 20)) std::snprintf(buffer, sizeof buffer, "%.0f KB", static_cast<double>(bytes) / 1024);
  else if (bytes < (10u << 20)) std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  else std::snprintf(buffer, sizeof buffer, "%.0f MB", static_cast<double>(bytes) / (1 << 20));
  return buffer;
}

// Where a document of more than `maxBytes` is cut: after its last line feed within the limit, or
// else before the UTF-8 character that would straddle it.
std::size_t cutAt(std::string_view bytes, std::size_t maxBytes) {
  // Reads one byte past the limit, so `bytes` must be longer than `maxBytes`. A line feed there
  // means the last line fits whole: "ab\ncd" with a limit of 2 keeps "ab".
  if (bytes[maxBytes] == '\n') return maxBytes;
  // With "ab\ncd" and a limit of 4, the last feed within "ab\nc" is at 2, so 3 bytes are kept,
  // "ab\n".
  if (const auto feed = bytes.substr(0, maxBytes).rfind('\n'); feed != std::string_view::npos) return feed + 1;
  std::size_t cut = maxBytes;
  // Steps back while the first dropped byte is a continuation byte (10xxxxxx). "abcé" is 61 62 63
  // C3 A9; with a limit of 4, byte 4 is A9, so the cut moves to 3, where the lead byte C3 stops
  // it. A UTF-8 character has at most three continuation bytes, so three steps are enough, and
  // malformed input cannot drag the cut further.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut;
}

// Keeps the slash, so a relative address can be appended directly: "docs/a.md" gives "docs/". A
// bare name gives "", which leaves the address relative to the working directory.
std::string_view folderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The media type of an image file by its extension, or nullopt for anything else.
std::optional<std::string> imageType(std::string_view path) {
  const auto dot = path.rfind('.');
  // A dot before a later slash belongs to a folder: "v1.2/photo" has no extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return std::nullopt;
  std::string extension(path.substr(dot + 1));
  // tolower is undefined for negative values other than EOF, so each char goes through unsigned
  // char first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::map<std::string, std::string, std::less<>> types = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"svg", "image/svg+xml"}, {"avif", "image/avif"}, {"bmp", "image/bmp"}};
  const auto found = types.find(extension);
  return found == types.end() ? std::nullopt : std::optional(found->second);
}

// The file path an image address names relative to its document, or nullopt when it is not a
// relative path: a scheme (https:, data:), an absolute path, a fragment or an empty address.
std::optional<std::string> relativePath(std::string_view address) {
  if (address.empty() || address[0] == '/' || address[0] == '#' || address[0] == '?') return std::nullopt;
  const auto pathEnd = address.find_first_of("?#");
  // The query and fragment are cut off before decoding, so an escaped "%3F" still yields a
  // question mark in the file name. "img/a%20b.png?v=2" becomes "img/a b.png".
  const std::string_view path = address.substr(0, pathEnd);
  const auto colon = path.find(':');
  // A colon counts as a scheme only when no slash precedes it: "a:b.png" is refused, "./a:b.png"
  // is a path. With no slash, find gives npos, which is greater than any colon's position.
  if (colon != std::string_view::npos && path.find('/') > colon) return std::nullopt;  // a scheme
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits are checked first, so stoi cannot throw; a "%" without two hex digits after it
    // stays as written.
    if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      decoded += static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  // A decoded "%00" would end the path early when it is passed to stat as a C string, so such an
  // address is refused.
  if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

// The text of an attribute value as the page escaped it.
std::string unescapedAttribute(std::string_view value) {
  std::string out;
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  // One pass from left to right that does not look again at what it wrote: "&amp;lt;" becomes
  // "&lt;", not "<". An entity outside the table is copied unchanged.
  for (std::size_t i = 0; i < value.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : entities)
      if (value.substr(i).starts_with(entity)) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    if (!replaced) out += value[i++];
  }
  return out;
}

// A page's own policy, when it has one (the GitHub dialect's), let the attachments show: "*" in a
// policy stands for the network's schemes only, so "cid:" is named. The policy is the one in the
// head, before anything of the document's.
void allowAttachments(std::string& page) {
  const std::string_view policy = kContentSecurityPolicy;
  static constexpr std::string_view images = "img-src * data:";
  // The offset of the image sources is taken within the policy constant and added to where the
  // page holds that policy. A match after "</head>" is the document's own text and is left alone.
  const auto at = page.find(policy), head = page.find("</head>"), sources = policy.find(images);
  if (at == std::string::npos || at > head || sources == std::string_view::npos) return;
  // `images` is 15 characters long, so a policy at 120 with its image sources at 20 gets the
  // insertion at 155, giving "img-src * data: cid:".
  page.insert(at + sources + images.size(), " cid:");
}

}  // namespace

std::variant<PreviewDocument, ReadError> readPreviewDocument(const std::string& path, std::uintmax_t maxBytes) {
  // A larger regular file is read only as far as the limit: the rest never enters memory.
  struct stat info {};
  // UINTMAX_MAX means no limit, and it must skip this branch because `maxBytes + 1` would wrap to
  // 0. Pipes, other non-regular files and failed stats go to readWholeFile below.
  if (maxBytes != UINTMAX_MAX && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadError{path, errno, std::strerror(errno)};
    PreviewDocument document{std::string(static_cast<std::size_t>(maxBytes) + 1, '\0'),
                             static_cast<std::uintmax_t>(info.st_size)};
    std::size_t got = 0;
    // read may return fewer bytes than asked for, so the loop goes on until the buffer is full or
    // the file ends.
    while (got < document.bytes.size()) {
      const ssize_t piece = ::read(fd, document.bytes.data() + got, document.bytes.size() - got);
      if (piece < 0 && errno == EINTR) continue;
      if (piece < 0) {
        // Saved before close, which may change errno.
        const int code = errno;
        ::close(fd);
        return ReadError{path, code, std::strerror(code)};
      }
      if (piece == 0) break;
      got += static_cast<std::size_t>(piece);
    }
    ::close(fd);
    // The file may have shrunk since stat; the unread zero bytes at the end must not pass for
    // content.
    document.bytes.resize(got);
    // The byte after the limit tells whether a line ends right at it.
    if (got > maxBytes) document.bytes.resize(cutAt(document.bytes, static_cast<std::size_t>(maxBytes)));
    return document;
  }
  auto read = readWholeFile(path);
  if (auto* error = std::get_if<ReadError>(&read)) return std::move(*error);
  PreviewDocument document{std::move(std::get<std::string>(read)), 0};
  document.fileBytes = document.bytes.size();
  // Still needed here: a file that is not regular, or that grew after stat, can exceed the limit.
  if (document.bytes.size() > maxBytes) {
    document.bytes.resize(cutAt(document.bytes, static_cast<std::size_t>(maxBytes)));
    document.bytes.shrink_to_fit();
  }
  return document;
}

std::string previewTitle(std::string_view path, const PreviewDocument& document) {
  std::string title(documentName(path));
  // Shows the size kept, not the limit: a cut at 16777000 bytes still rounds to "16 MB".
  if (document.isCut())
    title += " (first " + shownSize(document.bytes.size()) + " of " + shownSize(document.fileBytes) + ")";
  return title;
}

std::string previewSettingsFile() {
  const struct passwd* user = ::getpwuid(::getuid());
  // Passing null for the first argument keeps XDG_CONFIG_HOME out of the choice. getpwuid's result
  // is in storage that a later call may overwrite, so it is used at once.
  const auto path = settingsPath(nullptr, user && user->pw_dir ? user->pw_dir : std::getenv("HOME"));
  return path ? *path : std::string();
}

Settings previewSettings(const std::string& path) {
  auto read = readSettings(path);
  return std::holds_alternative<Settings>(read) ? std::get<Settings>(read) : Settings{};
}

PreviewChoices previewChoices(const Settings& settings) {
  PreviewChoices choices;
  if (settings.dialect) choices.options.dialect = *settings.dialect;
  choices.style = styleWith(settings);
  if (settings.css) {
    auto read = readWholeFile(*settings.css);
    if (auto* css = std::get_if<std::string>(&read)) {
      std::string_view bytes = *css;
      // Drops a UTF-8 byte order mark, which would otherwise land in the middle of the generated
      // CSS, after the rules that PreviewStyle::css writes first.
      if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
      choices.style.extraCSS = text::toUtf8(text::decodeUtf8(bytes));
    }
  }
  return choices;
}

tolvu_page_options pageOptions(const PreviewChoices& choices, const std::string& title) {
  tolvu_page_options options = TOLVU_PAGE_OPTIONS_INIT;
#ifdef TOLVU_FLAG_GITHUB
  if (choices.options.dialect == Dialect::github) options.flags |= TOLVU_FLAG_GITHUB;
#endif
  // Borrowed, not copied: a temporary passed as `title` would leave this pointer dangling after
  // the call's full expression.
  options.title = title.c_str();
  options.font = choices.style.font == PreviewFont::serif ? TOLVU_FONT_SERIF : TOLVU_FONT_SANS;
  options.size = choices.style.size;
  options.width = choices.style.width == PreviewWidth::narrow ? TOLVU_WIDTH_NARROW
                  : choices.style.width == PreviewWidth::wide ? TOLVU_WIDTH_WIDE
                                                              : TOLVU_WIDTH_MEDIUM;
  options.css = choices.style.extraCSS.empty() ? nullptr : choices.style.extraCSS.c_str();
  // The vision is passed as its index in allColorVisions, so reordering that array changes the
  // numbers given to the C API.
  options.vision = static_cast<int>(std::find(allColorVisions.begin(), allColorVisions.end(), choices.style.vision) -
                                    allColorVisions.begin());
  return options;
}

std::vector<PreviewAttachment> attachLocalImages(std::string& page, std::string_view documentPath) {
  struct Found {
    std::size_t at, length;  // the address in the page
    std::string identifier;
  };
  std::vector<Found> found;
  std::vector<PreviewAttachment> attachments;
  std::map<std::string, std::string> identifiers;  // address as written: its attachment, or "" for none
  std::uintmax_t total = 0;
  // This loop only records positions; the page is rewritten afterwards, so the recorded offsets
  // stay valid.
  for (std::size_t tag = page.find("<img "); tag != std::string::npos; tag = page.find("<img ", tag + 1)) {
    const std::size_t end = page.find('>', tag);
    // Searching from the tag's start lets the space in "<img " serve as the one before src when
    // src comes first. A match beyond `end` belongs to a later tag.
    const std::size_t src = page.find(" src=\"", tag);
    if (end == std::string::npos || src == std::string::npos || src > end) continue;
    const std::size_t at = src + 6, close = page.find('"', at);
    if (close == std::string::npos || close > end) continue;
    const std::string address(page, at, close - at);
    // Each distinct address is tried once. Repeats share the attachment, and a failed address
    // keeps "" so its file is not tried again.
    auto [known, fresh] = identifiers.emplace(address, "");
    if (fresh) {
      // HTML escapes are undone before percent escapes, the reverse of the order in which they
      // were applied.
      const auto relative = relativePath(unescapedAttribute(address));
      const auto type = relative ? imageType(*relative) : std::nullopt;
      const std::string path = relative ? std::string(folderOf(documentPath)) + *relative : std::string();
      struct stat info {};
      if (type && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          static_cast<std::uintmax_t>(info.st_size) <= kPreviewMaxImageBytes &&
          total + static_cast<std::uintmax_t>(info.st_size) <= kPreviewMaxImagesBytes) {
        auto read = readWholeFile(path);
        // The size is checked again because the file may have grown since stat.
        if (auto* bytes = std::get_if<std::string>(&read); bytes && bytes->size() <= kPreviewMaxImageBytes) {
          total += bytes->size();
          // Numbered by attachments made, so skipped images leave no gaps.
          known->second = "image-" + std::to_string(attachments.size() + 1);
          attachments.push_back({known->second, *type, std::move(*bytes)});
        }
      }
    }
    if (!known->second.empty()) found.push_back({at, close - at, known->second});
  }
  if (found.empty()) return attachments;
  std::string out;
  out.reserve(page.size() + found.size() * 16);
  std::size_t copied = 0;
  for (const Found& each : found) {
    // For `<img src="a.png">` at the page's start, `at` is 10 and `length` 5: ten characters are
    // copied, "cid:image-1" replaces the address, and copying resumes at 15.
    out.append(page, copied, each.at - copied).append("cid:").append(each.identifier);
    copied = each.at + each.length;
  }
  out.append(page, copied);
  page = std::move(out);
  // Must follow the rewrite: an insertion in the head would shift the recorded offsets of images
  // after it.
  allowAttachments(page);
  return attachments;
}

}  // namespace tolvu
