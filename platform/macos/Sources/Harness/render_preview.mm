// Renders a file through the provider class, as the host asks a reply for its data, without a
// window: the page on standard output, or the read's error on standard error and status 1.
// The macOS CI job runs it on the showcase.
#import "TolvuPreviewProvider.h"

#include <cstdio>

int main(int argc, char** argv) {
  @autoreleasepool {
    if (argc != 2) {
      std::fputs("usage: tolvu_preview_harness FILE\n", stderr);
      return 2;
    }
    NSURL* url = [NSURL fileURLWithPath:[NSString stringWithUTF8String:argv[1]]];
    NSError* error = nil;
    NSData* page = [TolvuPreviewProvider pageForFileAtURL:url reply:nil error:&error];
    if (!page) {
      std::fprintf(stderr, "%s %ld: %s\n", error.domain.UTF8String, static_cast<long>(error.code),
                   error.localizedDescription.UTF8String);
      return 1;
    }
    const bool written = std::fwrite(page.bytes, 1, page.length, stdout) == page.length;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
  }
}
