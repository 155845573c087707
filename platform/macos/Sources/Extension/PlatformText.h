// Text and errors as the platform takes them, for the extensions and the app.
#import <Foundation/Foundation.h>

#include <string_view>

#include "preview/pipeline.h"

// The bytes as an NSString, or an empty one when they are not UTF-8 (a path's bytes may not be).
inline NSString* nsString(std::string_view utf8) {
  NSString* decoded = [[[NSString alloc] initWithBytes:utf8.data() length:utf8.size()
                                              encoding:NSUTF8StringEncoding] autorelease];
  return decoded != nil ? decoded : @"";
}

// A read's own error, as the hosts expect it: POSIX domain, the system's error number.
inline NSError* readError(const tolvu::ReadError& error) {
  return [NSError
      errorWithDomain:NSPOSIXErrorDomain
                 code:error.code
             userInfo:@{NSFilePathErrorKey : nsString(error.path), NSLocalizedDescriptionKey : nsString(error.reason)}];
}
