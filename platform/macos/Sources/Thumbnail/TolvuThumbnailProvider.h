// The thumbnail extension's principal class: draws a Markdown document's icon for the Finder, its
// title and first lines on a sheet in the person's settings.
#import "ThumbnailPlatform.h"

NS_ASSUME_NONNULL_BEGIN

// Draws a thumbnail into the current graphics context, which is as large as the size it was made
// for; the host calls it on a thread of its own.
typedef BOOL (^TolvuThumbnailDrawing)(void);

@interface TolvuThumbnailProvider : QLThumbnailProvider
// The thumbnail of the file at `url` for a host that takes at most `maximumSize` points: the block
// that draws it, and in `contextSize` the size it draws; or nil with the read's error. The test
// harness calls this directly: the platform offers no way to ask a reply to draw.
+ (nullable TolvuThumbnailDrawing)drawingForFileAtURL:(NSURL*)url
                                          maximumSize:(CGSize)maximumSize
                                          contextSize:(CGSize* _Nullable)contextSize
                                                error:(NSError* __autoreleasing _Nullable* _Nullable)error;
@end

NS_ASSUME_NONNULL_END
