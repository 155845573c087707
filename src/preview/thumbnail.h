#pragma once
// What the Finder's thumbnail of a document shows: its title and its first lines, on a small sheet
// of paper in the person's settings (font, text size) and the system's colour scheme. In plain C++,
// as the preview's decisions are: the desktop's thumbnail extension only draws what is decided
// here, and the tests see it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "preview/pipeline.h"
#include "preview/style.h"

namespace tolvu {

// The most of a file a thumbnail reads: its beginning is all it shows.
inline constexpr std::uintmax_t kThumbnailMaxBytes = 64u << 10;
// The sheet: a page's shape (8.5 by 11), laid out as if it were this many CSS pixels wide, then
// scaled to the thumbnail. The text keeps the size the settings give it on that sheet, so larger
// text shows fewer, shorter lines, as on the page.
inline constexpr double kThumbnailSheetWidth = 512;
inline constexpr double kThumbnailSheetAspect = 8.5 / 11;
// The most lines the title takes; a longer one ends in an ellipsis.
inline constexpr std::size_t kThumbnailTitleLines = 2;

// Where things go on a thumbnail, in the thumbnail's points (the sheet's pixels times `scale`).
struct ThumbnailLayout {
  double width = 0, height = 0;                             // the sheet fitted into the largest size the host asks for
  double scale = 0;                                         // points per CSS pixel of the sheet
  double margin = 0;                                        // all round the text
  double titleSize = 0, titleLineHeight = 0, titleGap = 0;  // the title's font size, line and gap below
  double textSize = 0, lineHeight = 0;                      // the lines' font size and line
  std::size_t titleColumns = 0, columns = 0;                // characters that fit a line of each
  PreviewFont font = PreviewFont::sans;
  bool empty() const { return width <= 0 || height <= 0; }
};

// The layout for a thumbnail of at most `maximumWidth` by `maximumHeight` points in `style` (its
// font and size; a size out of the settings' range is taken as 16). A maximum that is not a
// positive number gives an empty layout: nothing can be drawn.
ThumbnailLayout thumbnailLayout(double maximumWidth, double maximumHeight, const PreviewStyle& style);

// The text of a thumbnail, UTF-8, wrapped to the layout's columns.
struct ThumbnailText {
  std::string title;                    // the first heading's text, else the file name without its extension
  std::vector<std::string> titleLines;  // at most kThumbnailTitleLines; a cut title ends in "…"
  std::vector<std::string> lines;       // as many of the first lines as fit below the title
};

// The thumbnail's text for the beginning of a document, `bytes`, read from `path` in `dialect`.
// The title is the plain text of the first heading the dialect renders, markup left out; the lines
// are the document's own text, as written: without a front matter block at its start, without the
// title's own heading when the document opens with it, and with runs of blank lines made one.
ThumbnailText thumbnailText(std::string_view bytes, std::string_view path, Dialect dialect,
                            const ThumbnailLayout& layout);

// `line` broken into lines of at most `columns` characters: at spaces where it can, inside a word
// longer than a line where it must. A wide character (East Asian) takes two columns. The spaces at
// a break are dropped; a blank line stays one empty line.
std::vector<std::u16string> wrapLine(std::u16string_view line, std::size_t columns);

// The sheet's colours, from the page's stylesheet: paper, text, and the sheet's edge, as 0xRRGGBB.
struct ThumbnailColours {
  std::uint32_t background, text, border;
};
ThumbnailColours thumbnailColours(bool dark);

}  // namespace tolvu
