// The provider: the platform's side is here, every decision is in the library (preview_request.h),
// which the Linux stand-in and the tests share. Manual reference counting: the same source must
// compile against GNUstep's runtime for the check on Linux, which has no ARC.
#import "TolvuPreviewProvider.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <variant>

#include "preview/preview_request.h"
#include "tolvu/tolvu.h"

using namespace tolvu;

namespace {

// The person's settings file, not the sandbox's: the sandbox points HOME at the extension's own
// container, so the home folder comes from the user database. The extension's entitlements let
// it read ~/.config/tolvu/ and nothing else of the home folder.
std::string settingsFile() {
  const struct passwd* user = ::getpwuid(::getuid());
  const auto path = settingsPath(nullptr, user ? user->pw_dir : std::getenv("HOME"));
  return path ? *path : std::string();
}

NSString* text(const std::string& utf8) { return [NSString stringWithUTF8String:utf8.c_str()] ?: @""; }

// The read's own error, as the host expects it: POSIX domain, the system's error number.
NSError* readError(const ReadError& error) {
  return [NSError errorWithDomain:NSPOSIXErrorDomain
                             code:error.code
                         userInfo:@{NSFilePathErrorKey : text(error.path), NSLocalizedDescriptionKey : text(error.reason)}];
}

NSData* makePage(NSURL* url, QLPreviewReply* reply, NSError** error) {
  const std::string path = [url.path fileSystemRepresentation];
  auto read = readPreviewDocument(path, kPreviewMaxBytes);
  if (const auto* failure = std::get_if<ReadError>(&read)) {
    if (error) *error = readError(*failure);
    return nil;
  }
  const PreviewDocument& document = std::get<PreviewDocument>(read);
  const std::string title = previewTitle(path, document);
  const PreviewChoices choices = previewChoices(previewSettings(settingsFile()));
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
    reply.title = text(title);
    reply.stringEncoding = NSUTF8StringEncoding;
    if (!images.empty()) {
      NSMutableDictionary<NSString*, QLPreviewReplyAttachment*>* attachments = [NSMutableDictionary dictionary];
      for (const PreviewAttachment& image : images) {
        NSData* bytes = [NSData dataWithBytes:image.bytes.data() length:image.bytes.size()];
        UTType* type = [UTType typeWithMIMEType:text(image.contentType)] ?: UTTypeImage;
        QLPreviewReplyAttachment* attachment =
            [[[QLPreviewReplyAttachment alloc] initWithData:bytes contentType:type] autorelease];
        [attachments setObject:attachment forKey:text(image.identifier)];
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
