// The platform's preview-extension declarations: the SDK's on a Mac, our stand-in elsewhere (the
// compile check on Linux, scripts/objc_check.sh).
#if defined(__APPLE__)
#import <Foundation/Foundation.h>
#import <QuickLookUI/QuickLookUI.h>
#import <UniformTypeIdentifiers/UniformTypeIdentifiers.h>
#else
#import "QuickLookStandIn.h"
#endif
