// The thumbnail provider: it draws, every decision (the sheet's size, the title, which lines, how
// they wrap, the colours) is in the library (src/preview/thumbnail.h), which the tests share.
// Manual reference counting, as in the preview extension: the same source compiles against
// GNUstep's runtime for the check on Linux, which has no ARC.
#import "TolvuThumbnailProvider.h"
#import "PlatformText.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <variant>

#include "preview/preview_request.h"
#include "preview/thumbnail.h"

using namespace tolvu;

namespace {

NSColor* colour(std::uint32_t rgb) {
  return [NSColor colorWithSRGBRed:static_cast<CGFloat>((rgb >> 16) & 0xFF) / 255
                             green:static_cast<CGFloat>((rgb >> 8) & 0xFF) / 255
                              blue:static_cast<CGFloat>(rgb & 0xFF) / 255
                             alpha:1];
}

// The system's font, or its serif design (New York) for the serif setting, as the page's
// stylesheet asks for (-apple-system; ui-serif).
NSFont* fontFor(PreviewFont face, CGFloat size, NSFontWeight weight) {
  NSFont* system = [NSFont systemFontOfSize:size weight:weight];
  if (face != PreviewFont::serif) return system;
  NSFontDescriptor* serif = [system.fontDescriptor fontDescriptorWithDesign:NSFontDescriptorSystemDesignSerif];
  NSFont* font = serif != nil ? [NSFont fontWithDescriptor:serif size:size] : nil;
  return font != nil ? font : system;
}

// The page follows the system's scheme; the sheet follows the appearance it is drawn in.
bool drawsDark() {
  NSAppearanceName match = [[NSAppearance currentDrawingAppearance]
      bestMatchFromAppearancesWithNames:@[ NSAppearanceNameAqua, NSAppearanceNameDarkAqua ]];
  return [match isEqualToString:NSAppearanceNameDarkAqua];
}

// The sheet, its edge, the title and the lines, into the current graphics context: `layout.width`
// by `layout.height` points, its origin at the bottom left, or the top left when it is flipped. A
// line that comes out wider than the sheet's text column is cut with an ellipsis, never wrapped.
void drawThumbnail(const ThumbnailText& text, const ThumbnailLayout& layout, bool dark) {
  const ThumbnailColours colours = thumbnailColours(dark);
  const bool flipped = [NSGraphicsContext currentContext].flipped;
  const NSRect sheet = NSMakeRect(0, 0, layout.width, layout.height);
  [colour(colours.background) setFill];
  [[NSBezierPath bezierPathWithRect:sheet] fill];
  NSBezierPath* edge = [NSBezierPath bezierPathWithRect:NSInsetRect(sheet, 0.5, 0.5)];
  edge.lineWidth = 1;
  [colour(colours.border) setStroke];
  [edge stroke];

  NSMutableParagraphStyle* paragraph = [[[NSMutableParagraphStyle alloc] init] autorelease];
  paragraph.lineBreakMode = NSLineBreakByTruncatingTail;
  NSColor* ink = colour(colours.text);
  NSDictionary<NSAttributedStringKey, id>* titleAttributes = @{
    NSFontAttributeName : fontFor(layout.font, layout.titleSize, NSFontWeightBold),
    NSForegroundColorAttributeName : ink,
    NSParagraphStyleAttributeName : paragraph
  };
  NSDictionary<NSAttributedStringKey, id>* lineAttributes = @{
    NSFontAttributeName : fontFor(layout.font, layout.textSize, NSFontWeightRegular),
    NSForegroundColorAttributeName : ink,
    NSParagraphStyleAttributeName : paragraph
  };
  const CGFloat column = layout.width - 2 * layout.margin;
  CGFloat top = layout.margin;  // from the sheet's top edge
  const auto draw = [&](const std::string& line, NSDictionary<NSAttributedStringKey, id>* attributes,
                        CGFloat lineHeight) {
    const CGFloat y = flipped ? top : layout.height - top - lineHeight;
    [nsString(line) drawInRect:NSMakeRect(layout.margin, y, column, lineHeight) withAttributes:attributes];
    top += lineHeight;
  };
  for (const std::string& line : text.titleLines) draw(line, titleAttributes, layout.titleLineHeight);
  top += layout.titleGap;
  for (const std::string& line : text.lines) draw(line, lineAttributes, layout.lineHeight);
}

TolvuThumbnailDrawing makeDrawing(NSURL* url, CGSize maximumSize, CGSize* contextSize, NSError** error) {
  const std::string path = [url.path fileSystemRepresentation];
  auto read = readPreviewDocument(path, kThumbnailMaxBytes);
  if (const auto* failure = std::get_if<ReadError>(&read)) {
    if (error) *error = readError(*failure);
    return nil;
  }
  const PreviewChoices choices = previewChoices(previewSettings(previewSettingsFile()));
  const ThumbnailLayout layout = thumbnailLayout(maximumSize.width, maximumSize.height, choices.style);
  if (layout.empty()) {  // the host asked for no room at all
    if (error) *error = [NSError errorWithDomain:NSPOSIXErrorDomain code:EINVAL userInfo:nil];
    return nil;
  }
  const ThumbnailText text =
      thumbnailText(std::get<PreviewDocument>(read).bytes, path, choices.options.dialect, layout);
  if (contextSize) *contextSize = CGSizeMake(layout.width, layout.height);
  // The block keeps its own copies of the text and the layout, for whenever the host draws.
  TolvuThumbnailDrawing drawing = ^BOOL {
    try {
      drawThumbnail(text, layout, drawsDark());
      return YES;
    } catch (const std::bad_alloc&) {  // no C++ exception crosses into the host's frames
      return NO;
    }
  };
  return [[drawing copy] autorelease];
}

}  // namespace

@implementation TolvuThumbnailProvider

+ (TolvuThumbnailDrawing)drawingForFileAtURL:(NSURL*)url
                                 maximumSize:(CGSize)maximumSize
                                 contextSize:(CGSize*)contextSize
                                       error:(NSError**)error {
  try {
    return makeDrawing(url, maximumSize, contextSize, error);
  } catch (const std::bad_alloc&) {
    if (error) *error = [NSError errorWithDomain:NSPOSIXErrorDomain code:ENOMEM userInfo:nil];
    return nil;
  }
}

// Answers with a reply that draws into a context of the sheet's size, or with the read's error.
- (void)provideThumbnailForFileRequest:(QLFileThumbnailRequest*)request
                     completionHandler:(void (^)(QLThumbnailReply* _Nullable, NSError* _Nullable))handler {
  CGSize size = CGSizeMake(0, 0);
  NSError* error = nil;
  TolvuThumbnailDrawing drawing = [TolvuThumbnailProvider drawingForFileAtURL:request.fileURL
                                                                  maximumSize:request.maximumSize
                                                                  contextSize:&size
                                                                        error:&error];
  if (drawing == nil) {
    handler(nil, error);
    return;
  }
  handler([QLThumbnailReply replyWithContextSize:size currentContextDrawingBlock:drawing], nil);
}

@end
