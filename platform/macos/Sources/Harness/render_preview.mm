// Renders a file through the provider class, as the host asks a reply for its data, without a
// window: the page on standard output and what the provider set on the reply (its title, encoding
// and attachments) on standard error; or the read's error on standard error and status 1.
// The macOS CI job runs it.
#import "TolvuPreviewProvider.h"

#include <cstdio>

int main(int argc, char** argv) {
  @autoreleasepool {
    if (argc != 2) {
      std::fputs("usage: tolvu_preview_harness FILE\n", stderr);
      return 2;
    }
    NSURL* url = [NSURL fileURLWithPath:[NSString stringWithUTF8String:argv[1]]];
    // A reply of the provider's own kind, for the provider to fill in. Its data block is the host's
    // to call, and nothing calls it here: the provider is asked for the data directly.
    QLPreviewReply* reply =
        [[[QLPreviewReply alloc] initWithDataOfContentType:UTTypeHTML
                                               contentSize:CGSizeMake(820.0, 1000.0)
                                         dataCreationBlock:^NSData*(QLPreviewReply* replyToUpdate, NSError** error) {
                                           (void)replyToUpdate;
                                           (void)error;
                                           return nil;
                                         }] autorelease];
    NSError* error = nil;
    NSData* page = [TolvuPreviewProvider pageForFileAtURL:url reply:reply error:&error];
    if (!page) {
      std::fprintf(stderr, "%s %ld: %s\n", error.domain.UTF8String, static_cast<long>(error.code),
                   error.localizedDescription.UTF8String);
      return 1;
    }
    std::fprintf(stderr, "reply title: %s\n", reply.title.UTF8String);
    std::fprintf(stderr, "reply encoding: %s\n", reply.stringEncoding == NSUTF8StringEncoding ? "UTF-8" : "other");
    NSDictionary<NSString*, QLPreviewReplyAttachment*>* attachments = reply.attachments;
    std::fprintf(stderr, "reply attachments: %lu\n", static_cast<unsigned long>(attachments.count));
    for (NSString* name in [attachments.allKeys sortedArrayUsingSelector:@selector(compare:)]) {
      QLPreviewReplyAttachment* attachment = [attachments objectForKey:name];
      std::fprintf(stderr, "attachment %s: %s, %lu bytes\n", name.UTF8String,
                   attachment.contentType.identifier.UTF8String, static_cast<unsigned long>(attachment.data.length));
    }
    const bool written = std::fwrite(page.bytes, 1, page.length, stdout) == page.length;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
  }
}
