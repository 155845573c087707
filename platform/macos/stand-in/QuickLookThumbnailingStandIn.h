// Stands in for the macOS SDK's QuickLookThumbnailing declarations; it is NOT the SDK.
// Just the declarations the thumbnail provider uses, as the SDK declares them, so that a Linux
// machine (clang, GNUstep's Foundation) catches a syntax or type slip in the Objective-C++ before a
// Mac sees it. Nothing here is defined: the check compiles, it does not link.
#import <Foundation/Foundation.h>

#import "QuickLookStandIn.h"  // CGFloat, CGSize and the nullability macros

NS_ASSUME_NONNULL_BEGIN

// QuickLookThumbnailing (macOS 10.15 and later)
@interface QLFileThumbnailRequest : NSObject
@property(nonatomic, readonly) CGSize maximumSize;
@property(nonatomic, readonly) CGSize minimumSize;
@property(nonatomic, readonly) CGFloat scale;
@property(nonatomic, copy, readonly) NSURL* fileURL;
@end

@interface QLThumbnailReply : NSObject
+ (instancetype)replyWithContextSize:(CGSize)contextSize currentContextDrawingBlock:(BOOL (^)(void))drawingBlock;
+ (instancetype)replyWithImageFileURL:(NSURL*)fileURL;
@end

@interface QLThumbnailProvider : NSObject
- (void)provideThumbnailForFileRequest:(QLFileThumbnailRequest*)request
                     completionHandler:(void (^)(QLThumbnailReply* _Nullable reply, NSError* _Nullable error))handler;
@end

NS_ASSUME_NONNULL_END
