# Cross-compiling for macOS from Linux with zig's clang, which brings libc++ and the macOS C
# headers (scripts/macos_cross.sh fetches the pinned zig and writes the zig-cc, zig-c++, zig-ar
# and zig-ranlib wrappers beside it). Included by macos-arm64.cmake and macos-x86_64.cmake, which
# set TOLVU_MACOS_TARGET first. The objects are Mach-O; the macOS SDK itself (frameworks, Apple's
# own libc++) is not involved.
set(TOLVU_ZIG_ROOT "" CACHE PATH "The unpacked zig toolchain (scripts/macos_cross.sh sets it up)")
if(NOT TOLVU_ZIG_ROOT OR NOT EXISTS "${TOLVU_ZIG_ROOT}/tolvu/zig-c++")
  message(FATAL_ERROR "TOLVU_ZIG_ROOT='${TOLVU_ZIG_ROOT}' holds no zig wrappers: run scripts/macos_cross.sh")
endif()
# The compile checks of try_compile run this file again: they need to know the toolchain too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVU_ZIG_ROOT TOLVU_MACOS_TARGET)

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_C_COMPILER "${TOLVU_ZIG_ROOT}/tolvu/zig-cc")
set(CMAKE_CXX_COMPILER "${TOLVU_ZIG_ROOT}/tolvu/zig-c++")
set(CMAKE_AR "${TOLVU_ZIG_ROOT}/tolvu/zig-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${TOLVU_ZIG_ROOT}/tolvu/zig-ranlib" CACHE FILEPATH "")
# CMake asks for Apple's tool that renames a library's install name; nothing is linked here, so
# nothing is renamed.
set(CMAKE_INSTALL_NAME_TOOL /bin/false CACHE FILEPATH "")
# The target and its lowest macOS (the extension's deployment target) go in the triple, so CMake
# adds no -arch, -isysroot or -mmacosx-version-min of its own.
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
# zig's libc++ leaves out the availability markup of Apple's, which refuses what macOS 12's C++
# runtime lacks (floating-point std::to_chars before 13.3, say); with it back, such a use fails
# here as it would on a Mac.
set(CMAKE_C_FLAGS_INIT "-target ${TOLVU_MACOS_TARGET}")
set(CMAKE_ASM_FLAGS_INIT "-target ${TOLVU_MACOS_TARGET}")
set(CMAKE_CXX_FLAGS_INIT "-target ${TOLVU_MACOS_TARGET} -U_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS")
# Nothing is linked: the checks compile static libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Nothing of the Linux machine is searched for macOS.
set(CMAKE_FIND_ROOT_PATH "${TOLVU_ZIG_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
