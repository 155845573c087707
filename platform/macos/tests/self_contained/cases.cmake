# The cases of tolvu_require_self_contained, each a configuration of this folder's project, run by
# CTest on every platform: the check is plain CMake, and a fault in it would let a Mac build an
# extension that loads only on the build machine.
set(TOLVU_SELF_CONTAINED_DIR ${CMAKE_CURRENT_LIST_DIR})
foreach(case_and_output
    "system|bundle is self-contained"
    "imported_dylib|bundle would link /opt/homebrew/opt/icu4c@74/lib/libicuuc.74.dylib, a shared library outside"
    "dylib_path|bundle would link /opt/homebrew/lib/libgumbo.dylib, a shared library outside"
    "versioned_so|bundle would link /usr/local/lib/libyaml.so.2, a shared library outside"
    "lookalike_prefix|bundle would link /usr/lib64/libyaml.dylib, a shared library outside"
    "framework|bundle would link /Library/Frameworks/Sparkle.framework, a shared library outside"
    "bare_name|bundle links the library yaml by name"
    "shared_target|bundle would link mine, a shared library of the build")
  string(REPLACE "|" ";" parts "${case_and_output}")
  list(GET parts 0 case)
  list(GET parts 1 output)
  string(REPLACE " " "[ \n]+" output "${output}")  # CMake wraps its error messages
  add_test(NAME macos_self_contained_${case}
    COMMAND ${CMAKE_COMMAND} -S ${TOLVU_SELF_CONTAINED_DIR} -B ${CMAKE_CURRENT_BINARY_DIR}/self_contained/${case}
      -DCASE=${case})
  set_tests_properties(macos_self_contained_${case} PROPERTIES PASS_REGULAR_EXPRESSION "${output}")
endforeach()
