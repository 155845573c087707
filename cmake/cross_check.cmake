# -DTOLVU_CROSS_CHECK=ON, with a toolchain for another system (cmake/macos-arm64.cmake,
# cmake/macos-x86_64.cmake; scripts/macos_cross.sh runs both): compiles every source of the library
# and of the one-file program, with the project's warning flags, against the dependencies' public
# headers only, and links nothing. The server (src/serve/, inotify and epoll), the stand-in host of
# the tests (src/preview/host/) and the highlighting plugin (KDE's engine) stay out.
#
# ICU, toml++ and CLI11 are header-only here: their headers are copied from this machine's into a
# folder of their own, so that the compiler never sees the rest of /usr/include (glibc's). The
# GitHub dialect's C libraries are compiled from third_party/ when they are vendored there.
set(TOLVU_CROSS_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's ICU, toml++ and CLI11 headers lie")
set(TOLVU_CROSS_HEADERS ${CMAKE_CURRENT_BINARY_DIR}/dependency-headers)
foreach(folder unicode toml++ CLI)
  if(NOT EXISTS ${TOLVU_CROSS_HOST_INCLUDE_DIR}/${folder})
    message(FATAL_ERROR "${TOLVU_CROSS_HOST_INCLUDE_DIR}/${folder} is missing (scripts/macos_cross.sh installs it)")
  endif()
  file(COPY ${TOLVU_CROSS_HOST_INCLUDE_DIR}/${folder} DESTINATION ${TOLVU_CROSS_HEADERS})
endforeach()

# Objects only to be checked: without optimisation, debug information or zig's default trapping
# sanitizer they take half the time, and clang's warnings are the same (its front end gives them).
# NDEBUG stays as the build type sets it, so that the code compiled is the release's.
add_compile_options(-O0 -g0 -fno-sanitize=all -Wall -Wextra -Wpedantic -Wshadow -Werror)
# The vendored C libraries keep the warnings of their own builds (third_party/CMakeLists.txt).
set(TOLVU_CROSS_GFM OFF)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/third_party/CMakeLists.txt)
  enable_language(C)
  add_subdirectory(third_party)
  set(TOLVU_CROSS_GFM ON)
else()
  message(STATUS "third_party/ holds no C libraries: src/gfm/ is not compiled")
endif()

set(BASE_CSS ${CMAKE_CURRENT_SOURCE_DIR}/src/preview/resources/base.css)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BASE_CSS})
file(READ ${BASE_CSS} TOLVU_BASE_CSS)
configure_file(src/preview/resources/base_css.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/base_css.cpp @ONLY)

# Every source below src/, so that a new one is compiled for the other system from the start.
file(GLOB_RECURSE TOLVU_CROSS_SOURCES CONFIGURE_DEPENDS src/*.cpp)
list(FILTER TOLVU_CROSS_SOURCES EXCLUDE REGEX "/src/(serve|preview/host|highlight/plugin)/")
set(TOLVU_CROSS_PROGRAM_SOURCES ${TOLVU_CROSS_SOURCES})
list(FILTER TOLVU_CROSS_PROGRAM_SOURCES INCLUDE REGEX "/src/(cli|site|tree)/")
set(TOLVU_CROSS_GFM_SOURCES ${TOLVU_CROSS_SOURCES})
list(FILTER TOLVU_CROSS_GFM_SOURCES INCLUDE REGEX "/src/gfm/")
list(FILTER TOLVU_CROSS_SOURCES EXCLUDE REGEX "/src/(cli|site|tree|gfm)/")

add_library(tolvu_cross_library OBJECT ${TOLVU_CROSS_SOURCES} ${CMAKE_CURRENT_BINARY_DIR}/generated/base_css.cpp)
target_include_directories(tolvu_cross_library PUBLIC src include)
target_include_directories(tolvu_cross_library SYSTEM PUBLIC ${TOLVU_CROSS_HEADERS})
target_compile_definitions(tolvu_cross_library PUBLIC TOLVU_VERSION="${PROJECT_VERSION}"
  TOLVU_PLUGIN_DIR="${CMAKE_INSTALL_PREFIX}/lib/tolvu" TOLVU_BIN_TO_PLUGIN_DIR="../lib/tolvu")
if(TOLVU_CROSS_GFM)
  add_library(tolvu_cross_gfm OBJECT ${TOLVU_CROSS_GFM_SOURCES})
  target_link_libraries(tolvu_cross_gfm PRIVATE tolvu_cross_library cmark-gfm-extensions cmark-gfm gumbo yaml)
  # The parser's own node header, which its installation does not hold, from the vendored copy.
  target_include_directories(tolvu_cross_gfm PRIVATE third_party)
endif()
add_library(tolvu_cross_program OBJECT ${TOLVU_CROSS_PROGRAM_SOURCES})
target_link_libraries(tolvu_cross_program PRIVATE tolvu_cross_library)

# With ICU compiled for the other system (-DTOLVU_CROSS_ICU_LIBRARIES=DIR holding libicuuc.a,
# libicui18n.a and libicudata.a; scripts/macos_deps.sh makes them), the objects are linked too: the
# static library libtolvu.a, the C program tests/install/consumer.c against it, and the `tolvu`
# program. They need the GitHub dialect's C libraries, so only when third_party/ holds them.
set(TOLVU_CROSS_ICU_LIBRARIES "" CACHE PATH "ICU's static libraries for the other system")
if(TOLVU_CROSS_ICU_LIBRARIES)
  if(NOT TOLVU_CROSS_GFM)
    message(FATAL_ERROR "linking for the other system needs the GitHub dialect's C libraries in third_party/")
  endif()
  enable_language(C)
  set(TOLVU_CROSS_ICU)
  foreach(component i18n uc data)
    if(NOT EXISTS ${TOLVU_CROSS_ICU_LIBRARIES}/libicu${component}.a)
      message(FATAL_ERROR "${TOLVU_CROSS_ICU_LIBRARIES}/libicu${component}.a is missing")
    endif()
    list(APPEND TOLVU_CROSS_ICU ${TOLVU_CROSS_ICU_LIBRARIES}/libicu${component}.a)
  endforeach()
  add_library(tolvu_cross STATIC $<TARGET_OBJECTS:tolvu_cross_library> $<TARGET_OBJECTS:tolvu_cross_gfm>)
  set_target_properties(tolvu_cross PROPERTIES OUTPUT_NAME tolvu LINKER_LANGUAGE CXX)
  target_link_libraries(tolvu_cross INTERFACE cmark-gfm-extensions cmark-gfm gumbo yaml ${TOLVU_CROSS_ICU})
  # A C program; the C++ runtime (libc++) comes with the C++ compiler's link.
  add_executable(tolvu_cross_consumer tests/install/consumer.c)
  target_include_directories(tolvu_cross_consumer PRIVATE include)
  set_target_properties(tolvu_cross_consumer PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(tolvu_cross_consumer PRIVATE tolvu_cross)
  add_executable(tolvu_cross_tolvu $<TARGET_OBJECTS:tolvu_cross_program>)
  set_target_properties(tolvu_cross_tolvu PROPERTIES OUTPUT_NAME tolvu LINKER_LANGUAGE CXX)
  target_link_libraries(tolvu_cross_tolvu PRIVATE tolvu_cross)
endif()
