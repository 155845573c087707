// Draws a file's thumbnail through the provider class, as the host has a reply draw it, into a
// bitmap at twice its size in points (a Retina screen's), written as PNG: the sheet's size on
// standard output, or the read's error on standard error and status 1. The macOS CI job runs it.
#import "TolvuThumbnailProvider.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  @autoreleasepool {
    const double largest = argc == 4 ? std::atof(argv[3]) : 256;
    if ((argc != 3 && argc != 4) || !(largest > 0)) {
      std::fputs("usage: tolvu_thumbnail_harness FILE OUT.png [LARGEST-POINTS]\n", stderr);
      return 2;
    }
    NSURL* url = [NSURL fileURLWithPath:[NSString stringWithUTF8String:argv[1]]];
    CGSize size = CGSizeMake(0, 0);
    NSError* error = nil;
    TolvuThumbnailDrawing drawing = [TolvuThumbnailProvider drawingForFileAtURL:url
                                                                    maximumSize:CGSizeMake(largest, largest)
                                                                    contextSize:&size
                                                                          error:&error];
    if (drawing == nil) {
      std::fprintf(stderr, "%s %ld: %s\n", error.domain.UTF8String, static_cast<long>(error.code),
                   error.localizedDescription.UTF8String);
      return 1;
    }
    const NSInteger wide = static_cast<NSInteger>(std::ceil(size.width * 2));
    const NSInteger high = static_cast<NSInteger>(std::ceil(size.height * 2));
    NSBitmapImageRep* bitmap = [[[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                        pixelsWide:wide
                                                                        pixelsHigh:high
                                                                     bitsPerSample:8
                                                                   samplesPerPixel:4
                                                                          hasAlpha:YES
                                                                          isPlanar:NO
                                                                    colorSpaceName:NSDeviceRGBColorSpace
                                                                       bytesPerRow:0
                                                                      bitsPerPixel:0] autorelease];
    if (bitmap == nil) return 1;
    bitmap.size = NSMakeSize(size.width, size.height);  // draws in points, at two pixels each
    [NSGraphicsContext saveGraphicsState];
    [NSGraphicsContext setCurrentContext:[NSGraphicsContext graphicsContextWithBitmapImageRep:bitmap]];
    const BOOL drawn = drawing();
    [NSGraphicsContext restoreGraphicsState];
    NSData* png = [bitmap representationUsingType:NSBitmapImageFileTypePNG properties:@{}];
    if (!drawn || png == nil || ![png writeToFile:[NSString stringWithUTF8String:argv[2]] atomically:YES]) return 1;
    std::printf("%g x %g points, %ld x %ld pixels\n", size.width, size.height, static_cast<long>(wide),
                static_cast<long>(high));
    return 0;
  }
}
