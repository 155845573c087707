// Stands in for the macOS SDK's AppKit declarations; it is NOT the SDK, and NOT GNUstep's AppKit.
// Just the classes, methods and constants the app's settings window and the thumbnail's drawing
// use, declared as the SDK declares them, so that a Linux machine (clang, GNUstep's Foundation)
// catches a syntax or type slip in the Objective-C++ before a Mac sees it. Nothing here is defined:
// the check compiles, it does not link.
#import <Foundation/Foundation.h>

#import "QuickLookStandIn.h"  // CGFloat, CGSize and the nullability macros

// Pointers up to the matching end macro are non-null unless marked, so a result that can be nil
// has to say nullable.
NS_ASSUME_NONNULL_BEGIN

@class NSBitmapImageRep, NSColor, NSFont, NSFontDescriptor, NSLayoutXAxisAnchor, NSLayoutYAxisAnchor, NSView, NSWindow;

// Geometry, colour and fonts
typedef CGFloat NSFontWeight;
extern const NSFontWeight NSFontWeightRegular;
extern const NSFontWeight NSFontWeightBold;
typedef NSString* NSFontDescriptorSystemDesign;
extern NSFontDescriptorSystemDesign const NSFontDescriptorSystemDesignSerif;

@interface NSFontDescriptor : NSObject <NSCopying>
- (nullable NSFontDescriptor*)fontDescriptorWithDesign:(NSFontDescriptorSystemDesign)design;
@end

@interface NSFont : NSObject <NSCopying>
+ (NSFont*)systemFontOfSize:(CGFloat)fontSize weight:(NSFontWeight)weight;
+ (nullable NSFont*)fontWithDescriptor:(NSFontDescriptor*)fontDescriptor size:(CGFloat)fontSize;
// The way from a system font to a serif one: take this descriptor, ask it for the serif design,
// then make a font from the answer. The last two steps can each return nil, and the descriptor
// argument is non-null, so check in between.
@property(readonly, strong) NSFontDescriptor* fontDescriptor;
@end

@interface NSColor : NSObject <NSCopying>
+ (NSColor*)colorWithSRGBRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue alpha:(CGFloat)alpha;
- (void)setFill;
- (void)setStroke;
@end

@interface NSBezierPath : NSObject <NSCopying>
+ (NSBezierPath*)bezierPathWithRect:(NSRect)rect;
// A stroke is centred on its path: at width 2, a rect whose left edge is at 0 is painted from -1
// to 1, so a border meant to stay inside needs its rect inset by half the width.
@property CGFloat lineWidth;
- (void)fill;
- (void)stroke;
@end

typedef NS_ENUM(NSUInteger, NSLineBreakMode) {
  // The cases after this one count up from 0, so their order fixes their numbers: truncating the
  // tail is 4.
  NSLineBreakByWordWrapping = 0,
  NSLineBreakByCharWrapping,
  NSLineBreakByClipping,
  NSLineBreakByTruncatingHead,
  NSLineBreakByTruncatingTail,
  NSLineBreakByTruncatingMiddle
};

@interface NSParagraphStyle : NSObject <NSCopying, NSMutableCopying>
@end
@interface NSMutableParagraphStyle : NSParagraphStyle
@property NSLineBreakMode lineBreakMode;
@end

typedef NSString* NSAttributedStringKey;
// The attribute dictionary's values are plain `id`, so the compiler does not check that a font, a
// colour and a paragraph style go under their own keys.
extern NSAttributedStringKey const NSFontAttributeName;
extern NSAttributedStringKey const NSForegroundColorAttributeName;
extern NSAttributedStringKey const NSParagraphStyleAttributeName;

@interface NSString (NSStringDrawing)
- (void)drawInRect:(NSRect)rect withAttributes:(nullable NSDictionary<NSAttributedStringKey, id>*)attrs;
@end

// Drawing contexts and appearances
@interface NSGraphicsContext : NSObject
+ (nullable NSGraphicsContext*)currentContext;
+ (void)setCurrentContext:(nullable NSGraphicsContext*)context;
+ (nullable NSGraphicsContext*)graphicsContextWithBitmapImageRep:(NSBitmapImageRep*)bitmapRep;
+ (void)saveGraphicsState;
+ (void)restoreGraphicsState;
@property(readonly, getter=isFlipped) BOOL flipped;
@end

typedef NSString* NSAppearanceName;
extern NSAppearanceName const NSAppearanceNameAqua;
extern NSAppearanceName const NSAppearanceNameDarkAqua;

// The best match is one of the names passed in, or nil when none fits, so a test for the dark name
// has to treat nil as not dark.
@interface NSAppearance : NSObject
@property(class, readonly, strong) NSAppearance* currentDrawingAppearance;
- (nullable NSAppearanceName)bestMatchFromAppearancesWithNames:(NSArray<NSAppearanceName>*)appearances;
@end

// Bitmaps (the thumbnail harness draws into one and writes it as PNG)
typedef NSString* NSColorSpaceName;
extern NSColorSpaceName const NSDeviceRGBColorSpace;
typedef NS_ENUM(NSUInteger, NSBitmapImageFileType) {
  // Numbered from 0 in this order, which makes PNG 4; a case put in between would shift those
  // after it.
  NSBitmapImageFileTypeTIFF,
  NSBitmapImageFileTypeBMP,
  NSBitmapImageFileTypeGIF,
  NSBitmapImageFileTypeJPEG,
  NSBitmapImageFileTypePNG,
  NSBitmapImageFileTypeJPEG2000
};
typedef NSString* NSBitmapImageRepPropertyKey;

// The size is in points, apart from the pixel counts: 512 pixels across with a width of 256 draws
// at scale 2. Set it before making a graphics context from the bitmap, which takes its scale from
// the two.
@interface NSImageRep : NSObject <NSCopying>
@property NSSize size;
@end
@interface NSBitmapImageRep : NSImageRep
- (nullable instancetype)initWithBitmapDataPlanes:(unsigned char* _Nullable* _Nullable)planes
                                       pixelsWide:(NSInteger)width
                                       pixelsHigh:(NSInteger)height
                                    bitsPerSample:(NSInteger)bps
                                  samplesPerPixel:(NSInteger)spp
                                         hasAlpha:(BOOL)alpha
                                         isPlanar:(BOOL)isPlanar
                                   colorSpaceName:(NSColorSpaceName)colorSpaceName
                                      bytesPerRow:(NSInteger)rBytes
                                     bitsPerPixel:(NSInteger)pBits;
- (nullable NSData*)representationUsingType:(NSBitmapImageFileType)storageType
                                 properties:(NSDictionary<NSBitmapImageRepPropertyKey, id>*)properties;
@end

// Layout
@interface NSLayoutConstraint : NSObject
+ (void)activateConstraints:(NSArray<NSLayoutConstraint*>*)constraints;
@end

@interface NSLayoutAnchor<AnchorType> : NSObject
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutAnchor<AnchorType>*)anchor;
@end
@interface NSLayoutXAxisAnchor : NSLayoutAnchor <NSLayoutXAxisAnchor*>
@end
@interface NSLayoutYAxisAnchor : NSLayoutAnchor <NSLayoutYAxisAnchor*>
@end

// Views and controls
@interface NSResponder : NSObject
@end

@interface NSView : NSResponder
- (void)addSubview:(NSView*)view;
// Set this to NO on a view placed by constraints; otherwise its autoresizing mask becomes
// constraints too, and they conflict. Add the view to its parent before activating constraints
// between them.
@property BOOL translatesAutoresizingMaskIntoConstraints;
// The two centre anchors differ in type, so the compiler reports a horizontal one constrained to a
// vertical one.
@property(readonly, strong) NSLayoutXAxisAnchor* centerXAnchor;
@property(readonly, strong) NSLayoutYAxisAnchor* centerYAnchor;
@end

@interface NSControl : NSView
@property double doubleValue;
@end

@interface NSTextField : NSControl
+ (instancetype)labelWithString:(NSString*)stringValue;
+ (instancetype)textFieldWithString:(NSString*)stringValue;
@end

@interface NSButton : NSControl
+ (instancetype)buttonWithTitle:(NSString*)title target:(nullable id)target action:(nullable SEL)action;
@end

@interface NSPopUpButton : NSButton
- (instancetype)initWithFrame:(NSRect)buttonFrame pullsDown:(BOOL)flag;
- (void)addItemWithTitle:(NSString*)title;
- (void)selectItemWithTitle:(NSString*)title;
// Is -1 when nothing is selected, so check it before using it as an array index. Adding a title
// that is already there removes the earlier item, which shifts the indexes.
@property(readonly) NSInteger indexOfSelectedItem;
@end

@interface NSGridView : NSView
+ (instancetype)gridViewWithViews:(NSArray<NSArray<NSView*>*>*)rows;
@end

// Windows, alerts, the application
typedef NS_OPTIONS(NSUInteger, NSWindowStyleMask) {
  // Zero has no bit to test for; the others combine with |, so titled and closable together are 1
  // | 2 = 3.
  NSWindowStyleMaskBorderless = 0,
  NSWindowStyleMaskTitled = 1 << 0,
  NSWindowStyleMaskClosable = 1 << 1,
};
typedef NS_ENUM(NSUInteger, NSBackingStoreType) {
  NSBackingStoreRetained = 0,
  NSBackingStoreNonretained = 1,
  NSBackingStoreBuffered = 2
};

@protocol NSWindowDelegate <NSObject>
@end

@interface NSWindow : NSResponder
- (instancetype)initWithContentRect:(NSRect)contentRect
                          styleMask:(NSWindowStyleMask)style
                            backing:(NSBackingStoreType)backingStoreType
                              defer:(BOOL)flag;
@property(copy) NSString* title;
// Weak, so the window does not keep its delegate alive; something else has to own it.
@property(nullable, weak) id<NSWindowDelegate> delegate;
@property(nullable, strong) __kindof NSView* contentView;
- (void)center;
- (void)makeKeyAndOrderFront:(nullable id)sender;
@end

typedef NSInteger NSModalResponse;

@interface NSAlert : NSObject
+ (NSAlert*)alertWithError:(NSError*)error;
@property(copy) NSString* messageText;
@property(copy) NSString* informativeText;
- (NSModalResponse)runModal;
@end

typedef NS_ENUM(NSInteger, NSApplicationActivationPolicy) {
  NSApplicationActivationPolicyRegular,
  NSApplicationActivationPolicyAccessory,
  NSApplicationActivationPolicyProhibited
};

// Declared ahead because the delegate protocol names the application class, and that class's
// interface names the protocol in turn.
@class NSApplication;
// Both methods are optional, so a misspelt one still compiles and is simply not called.
@protocol NSApplicationDelegate <NSObject>
@optional
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender;
@end

@interface NSApplication : NSResponder
+ (NSApplication*)sharedApplication;
// Weak as well: the delegate needs an owner that lasts as long as `run`, and has to be set before
// `run` to hear that launching finished.
@property(nullable, weak) id<NSApplicationDelegate> delegate;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)activateIgnoringOtherApps:(BOOL)flag;
- (void)run;
@end
extern __kindof NSApplication* _Null_unspecified NSApp;

// Closes the region within the same file, as clang requires.
NS_ASSUME_NONNULL_END
