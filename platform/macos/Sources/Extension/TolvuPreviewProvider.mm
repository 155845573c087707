// The provider: the platform's side is here, every decision is in the library (preview_request.h),
// which the Linux stand-in and the tests share. Manual reference counting: the same source must
// compile against GNUstep's runtime for the check on Linux, which has no ARC.
#import "TolvuPreviewProvider.h"
#import "PlatformText.h"

#include <cerrno>
#include <new>
#include <string>
#include <variant>

#include "preview/preview_request.h"
#include "tolvu/tolvu.h"

using namespace tolvu;

namespace {

NSData* makePage(NSURL* url, QLPreviewReply* reply, NSError** error) {
  const std::string path = [url.path fileSystemRepresentation];
  auto read = readPreviewDocument(path, kPreviewMaxBytes);
  if (const auto* failure = std::get_if<ReadError>(&read)) {
    if (error) *error = readError(*failure);
    return nil;
  }
  const PreviewDocument& document = std::get<PreviewDocument>(read);
  const std::string title = previewTitle(path, document);
  const PreviewChoices choices = previewChoices(previewSettings(previewSettingsFile()));
  const tolvu_page_options options = pageOptions(choices, title);
  char* html = nullptr;
  size_t length = 0;
  if (tolvu_render_page_string(document.bytes.data(), document.bytes.size(), &options, &html, &length) != TOLVU_OK) {
    if (error) *error = [NSError errorWithDomain:NSPOSIXErrorDomain code:ENOMEM userInfo:nil];
    return nil;
  }
  std::string page(html, length);
  tolvu_free_string(html);
  const std::vector<PreviewAttachment> images = attachLocalImages(page, path);

  if (reply) {
    reply.title = nsString(title);
    reply.stringEncoding = NSUTF8StringEncoding;
    if (!images.empty()) {
      NSMutableDictionary<NSString*, QLPreviewReplyAttachment*>* attachments = [NSMutableDictionary dictionary];
      for (const PreviewAttachment& image : images) {
        NSData* bytes = [NSData dataWithBytes:image.bytes.data() length:image.bytes.size()];
        UTType* type = [UTType typeWithMIMEType:nsString(image.contentType)];
        if (type == nil) type = UTTypeImage;
        QLPreviewReplyAttachment* attachment = [[[QLPreviewReplyAttachment alloc] initWithData:bytes
                                                                                   contentType:type] autorelease];
        [attachments setObject:attachment forKey:nsString(image.identifier)];
      }
      reply.attachments = attachments;
    }
  }
  return [NSData dataWithBytes:page.data() length:page.size()];
}

}  // namespace

@implementation TolvuPreviewProvider

+ (NSData*)pageForFileAtURL:(NSURL*)url reply:(QLPreviewReply*)reply error:(NSError**)error {
  try {
    return makePage(url, reply, error);
  } catch (const std::bad_alloc&) {  // no C++ exception crosses into the host's frames
    if (error) *error = [NSError errorWithDomain:NSPOSIXErrorDomain code:ENOMEM userInfo:nil];
    return nil;
  }
}

// Answers at once with a data-based reply: the host calls the block, on a thread of its own, when
// it wants the page; a file that cannot be read fails there, with the read's own error.
- (void)providePreviewForFileRequest:(QLFilePreviewRequest*)request
                   completionHandler:(void (^)(QLPreviewReply* _Nullable, NSError* _Nullable))handler {
  NSURL* url = request.fileURL;
  QLPreviewReply* reply = [[QLPreviewReply alloc]
      initWithDataOfContentType:UTTypeHTML
                    contentSize:CGSizeMake(820.0, 1000.0)
              dataCreationBlock:^NSData*(QLPreviewReply* replyToUpdate, NSError** error) {
                return [TolvuPreviewProvider pageForFileAtURL:url reply:replyToUpdate error:error];
              }];
  handler(reply, nil);
  [reply release];
}

@end
