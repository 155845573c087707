// The platform's thumbnail-extension and drawing declarations: the SDK's on a Mac, our stand-ins
// elsewhere (the compile check on Linux, scripts/objc_check.sh).
#if defined(__APPLE__)
#import <AppKit/AppKit.h>
#import <QuickLookThumbnailing/QuickLookThumbnailing.h>
#else
#import "AppKitStandIn.h"
#import "QuickLookThumbnailingStandIn.h"
#endif
