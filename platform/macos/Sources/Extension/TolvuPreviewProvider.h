// The extension's principal class: a data-based preview provider that answers each file request
// with the document's page as HTML, made by the C API when the host asks for the data.
#import "Platform.h"

NS_ASSUME_NONNULL_BEGIN

@interface TolvuPreviewProvider : QLPreviewProvider <QLPreviewingController>
// The page of the file at `url`, in the person's settings, or nil with the read's error. When
// `reply` is given, its title, encoding and image attachments are set too. The test harness calls
// this directly: the platform offers no way to ask a reply for its data.
+ (nullable NSData*)pageForFileAtURL:(NSURL*)url
                               reply:(nullable QLPreviewReply*)reply
                               error:(NSError* __autoreleasing _Nullable* _Nullable)error;
@end

NS_ASSUME_NONNULL_END
