# The extensions and the app carry every library they need but the system's own: a Mac without
# Homebrew, or with another ICU than the build machine's, must load them, and library validation
# under a hardened runtime rejects libraries that others signed. tolvu_require_self_contained stops
# the configuration when a target's link closure names a shared library (.dylib, .tbd, .so, a
# framework) outside /usr/lib and /System (in the SDK or on the disk); the macOS CI job checks the
# built bundles with otool -L too. Plain CMake, so that a Linux build can test it
# (platform/macos/tests/self_contained).

# Libraries named bare (-lNAME or NAME) that the system provides: libSystem and what it
# re-exports, the C++ and Objective-C runtimes. Any other bare name would be looked for along the
# linker's search path, Homebrew's included, so it is refused.
set(TOLVU_SYSTEM_LIBRARY_NAMES c c++ c++abi m pthread dl System objc resolv z)

function(_tolvu_check_library_file target file)
  get_filename_component(file "${file}" ABSOLUTE)
  if(NOT file MATCHES "\\.(dylib|tbd|so)(\\.[0-9.]+)?$" AND NOT file MATCHES "\\.framework(/|$)")
    return()  # a static archive or an object: linked in
  endif()
  set(allowed /usr/lib/ /System/)
  if(CMAKE_OSX_SYSROOT)
    list(APPEND allowed "${CMAKE_OSX_SYSROOT}/usr/lib/" "${CMAKE_OSX_SYSROOT}/System/")
  endif()
  foreach(prefix ${allowed})
    string(FIND "${file}" "${prefix}" at)
    if(at EQUAL 0)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${target} would link ${file}, a shared library outside /usr/lib and /System: "
    "it must be linked statically (see platform/macos/README.md)")
endfunction()

function(tolvu_require_self_contained target)
  set(queue ${target})
  set(seen "")
  while(queue)
    list(POP_FRONT queue item)
    # Link items of another directory's targets are wrapped in ::@(directory) markers.
    if(item MATCHES "^::@" OR item STREQUAL "" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      list(APPEND queue "${CMAKE_MATCH_1}")
      continue()
    endif()
    if(item MATCHES "^\\$<")
      message(FATAL_ERROR "${target} links ${item}: a generator expression this check cannot see through")
    endif()
    if(TARGET "${item}")
      get_target_property(aliased "${item}" ALIASED_TARGET)
      if(aliased)
        list(APPEND queue "${aliased}")
        continue()
      endif()
      get_target_property(type "${item}" TYPE)
      get_target_property(imported "${item}" IMPORTED)
      if(imported)
        foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_RELWITHDEBINFO
                         IMPORTED_LOCATION_MINSIZEREL IMPORTED_LOCATION_DEBUG IMPORTED_LOCATION_NOCONFIG)
          get_target_property(location "${item}" ${property})
          if(location)
            _tolvu_check_library_file(${target} "${location}")
          endif()
        endforeach()
      elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        message(FATAL_ERROR "${target} would link ${item}, a shared library of the build: link a static one")
      endif()
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
        get_target_property(direct "${item}" LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(interface "${item}" INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      list(APPEND queue ${links})
    elseif(IS_ABSOLUTE "${item}")
      _tolvu_check_library_file(${target} "${item}")
    elseif(item MATCHES "^-framework[ ]" OR item MATCHES "^-Wl," OR item STREQUAL "-pthread")
      # A framework by name is the SDK's; linker options name no library.
    elseif(item MATCHES "^(-l)?([A-Za-z0-9_+.-]+)$")
      if(NOT CMAKE_MATCH_2 IN_LIST TOLVU_SYSTEM_LIBRARY_NAMES)
        message(FATAL_ERROR "${target} links the library ${item} by name, which the linker could find "
          "anywhere on its search path: name its static archive or target instead")
      endif()
    else()
      message(FATAL_ERROR "${target} links ${item}, which this check cannot place")
    endif()
  endwhile()
endfunction()
