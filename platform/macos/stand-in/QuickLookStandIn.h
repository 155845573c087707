// Stands in for the macOS SDK's QuickLookUI and UniformTypeIdentifiers declarations; it is NOT the SDK.
// Just the declarations the provider uses, as the SDK declares them, so that a Linux machine
// (clang, GNUstep's Foundation) catches a syntax or type slip in the Objective-C++ before a Mac
// sees it. Nothing here is defined: the check compiles, it does not link.
#import <Foundation/Foundation.h>

#ifndef NS_ASSUME_NONNULL_BEGIN
#define NS_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define NS_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")
#endif

NS_ASSUME_NONNULL_BEGIN

// CoreGraphics
typedef double CGFloat;
typedef struct CGSize {
  CGFloat width;
  CGFloat height;
} CGSize;
static inline CGSize CGSizeMake(CGFloat width, CGFloat height) {
  CGSize size = {width, height};
  return size;
}

// UniformTypeIdentifiers
@interface UTType : NSObject <NSCopying>
+ (nullable instancetype)typeWithIdentifier:(NSString*)identifier;
+ (nullable instancetype)typeWithMIMEType:(NSString*)mimeType;
@property(readonly, copy) NSString* identifier;
@end
extern UTType* const UTTypeHTML;
extern UTType* const UTTypeImage;

// QuickLookUI (macOS 12 and later)
@interface QLFilePreviewRequest : NSObject
@property(readonly) NSURL* fileURL;
@end

@interface QLPreviewReplyAttachment : NSObject
- (instancetype)initWithData:(NSData*)data contentType:(UTType*)contentType;
@property(readonly) NSData* data;
@property(readonly) UTType* contentType;
@end

@interface QLPreviewReply : NSObject
- (instancetype)initWithDataOfContentType:(UTType*)contentType
                              contentSize:(CGSize)contentSize
                        dataCreationBlock:(NSData* _Nullable (^)(QLPreviewReply* replyToUpdate,
                                                                 NSError* __autoreleasing* error))dataCreationBlock;
@property NSStringEncoding stringEncoding;
@property(copy) NSDictionary<NSString*, QLPreviewReplyAttachment*>* attachments;
@property(copy) NSString* title;
@end

@protocol QLPreviewingController <NSObject>
@optional
- (void)providePreviewForFileRequest:(QLFilePreviewRequest*)request
                   completionHandler:(void (^)(QLPreviewReply* _Nullable reply, NSError* _Nullable error))handler;
@end

@interface QLPreviewProvider : NSObject
@end

NS_ASSUME_NONNULL_END
