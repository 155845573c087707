// The containing app: one window that holds the person's settings for previews. The extension
// lives inside it (Contents/PlugIns); launching the app once makes the system register it.
//
// The settings are the program's own settings file (~/.config/tolvu/config.toml, or under
// $XDG_CONFIG_HOME), which the sandboxed extension may read: one file for the program, the
// server, the app and the extension. The app writes the keys it shows and keeps the stylesheet
// (css) the file names. Manual reference counting, as in the extension.
// The SDK's AppKit on a Mac, our stand-in elsewhere (the compile check on Linux, scripts/objc_check.sh).
#if defined(__APPLE__)
#import <AppKit/AppKit.h>
#else
#import "AppKitStandIn.h"
#endif
#import "PlatformText.h"

#include <cstdlib>
#include <string>
#include <variant>

#include "preview/settings.h"

using namespace tolvu;

namespace {

std::string settingsFile() {
  const auto path = settingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  return path ? *path : std::string();
}

// A pop-up button of every raw value of an enumeration, `chosen` selected.
template <typename Enum, std::size_t N>
NSPopUpButton* choices(const std::array<Enum, N>& cases, Enum chosen) {
  NSPopUpButton* button = [[[NSPopUpButton alloc] initWithFrame:NSZeroRect pullsDown:NO] autorelease];
  for (Enum each : cases) [button addItemWithTitle:nsString(rawValue(each))];
  [button selectItemWithTitle:nsString(rawValue(chosen))];
  return button;
}

template <typename Enum, std::size_t N>
Enum chosenCase(NSPopUpButton* button, const std::array<Enum, N>& cases) {
  const NSInteger index = button.indexOfSelectedItem;
  return index >= 0 && static_cast<std::size_t>(index) < N ? cases[static_cast<std::size_t>(index)] : cases[0];
}

}  // namespace

@interface TolvuSettingsController : NSObject <NSApplicationDelegate, NSWindowDelegate> {
  NSWindow* window_;
  NSPopUpButton* dialect_;
  NSPopUpButton* font_;
  NSTextField* size_;
  NSPopUpButton* width_;
  NSPopUpButton* vision_;
  Settings loaded_;
}
@end

@implementation TolvuSettingsController

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  auto read = readSettings(settingsFile());
  if (const auto* error = std::get_if<SettingsError>(&read)) {
    NSAlert* alert = [[[NSAlert alloc] init] autorelease];
    alert.messageText = @"The settings file cannot be used; saving replaces it.";
    alert.informativeText = nsString(error->text());
    [alert runModal];
  } else {
    loaded_ = std::get<Settings>(read);
  }
  const PreviewStyle style = styleWith(loaded_);

  dialect_ = [choices(allDialects, loaded_.dialect.value_or(Dialect::tolvu)) retain];
  font_ = [choices(allPreviewFonts, style.font) retain];
  size_ = [[NSTextField textFieldWithString:[NSString stringWithFormat:@"%g", style.size]] retain];
  width_ = [choices(allPreviewWidths, style.width) retain];
  vision_ = [choices(allColorVisions, style.vision) retain];

  NSArray<NSArray<NSView*>*>* rows = @[
    @[ [NSTextField labelWithString:@"Dialect"], dialect_ ], @[ [NSTextField labelWithString:@"Font"], font_ ],
    @[ [NSTextField labelWithString:@"Text size (px)"], size_ ], @[ [NSTextField labelWithString:@"Width"], width_ ],
    @[ [NSTextField labelWithString:@"Colour vision"], vision_ ],
    @[ [NSTextField labelWithString:@""], [NSButton buttonWithTitle:@"Save" target:self action:@selector(save:)] ]
  ];
  NSGridView* grid = [NSGridView gridViewWithViews:rows];
  grid.translatesAutoresizingMaskIntoConstraints = NO;
  window_ = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, 380, 240)
                                        styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable
                                          backing:NSBackingStoreBuffered
                                            defer:NO];
  window_.title = @"Tolvu Preview Settings";
  window_.delegate = self;
  [window_.contentView addSubview:grid];
  [NSLayoutConstraint activateConstraints:@[
    [grid.centerXAnchor constraintEqualToAnchor:window_.contentView.centerXAnchor],
    [grid.centerYAnchor constraintEqualToAnchor:window_.contentView.centerYAnchor]
  ]];
  [window_ center];
  [window_ makeKeyAndOrderFront:nil];
  [NSApp activateIgnoringOtherApps:YES];
}

- (void)save:(id)sender {
  Settings settings = loaded_;  // keeps what the window does not show (css)
  settings.dialect = chosenCase(dialect_, allDialects);
  settings.font = chosenCase(font_, allPreviewFonts);
  settings.width = chosenCase(width_, allPreviewWidths);
  settings.vision = chosenCase(vision_, allColorVisions);
  if (const auto size = chosenTextSize(size_.doubleValue)) settings.size = *size;

  const std::string path = settingsFile();
  NSString* file = nsString(path);
  NSError* error = nil;
  const std::string contents = "# Tolvu's settings, written by the Tolvu app; tolvu and tolvu serve read them too.\n" +
                               settingsText(settings);
  const bool saved =
      [[NSFileManager defaultManager] createDirectoryAtPath:[file stringByDeletingLastPathComponent]
                                withIntermediateDirectories:YES
                                                 attributes:nil
                                                      error:&error] &&
      [nsString(contents) writeToFile:file atomically:YES encoding:NSUTF8StringEncoding error:&error];
  if (!saved) {
    [[NSAlert alertWithError:error] runModal];
    return;
  }
  loaded_ = settings;
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)application {
  return YES;
}

@end

int main(int argc, const char** argv) {
  (void)argc;
  (void)argv;
  @autoreleasepool {
    NSApplication* application = [NSApplication sharedApplication];
    TolvuSettingsController* controller = [[TolvuSettingsController alloc] init];
    application.delegate = controller;
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
    [application run];
    [controller release];
  }
  return 0;
}
