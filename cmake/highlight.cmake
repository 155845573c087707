# Syntax highlighting. The core finds the plugin, tolvu-highlight.so, beside its own file, in a
# tolvu/ folder beside it (a library in the library folder), in the plugin folder seen from the
# program folder, or at the plugin folder's installed path. The plugin links KDE's syntax
# highlighting engine and Qt; it is built when they are installed, so the core builds without them.
include(GNUInstallDirs)
set(TOLVU_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/tolvu)
file(RELATIVE_PATH TOLVU_BIN_TO_PLUGIN_DIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/tolvu)
set_property(SOURCE src/highlight/highlight.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  TOLVU_PLUGIN_DIR="${CMAKE_INSTALL_FULL_LIBDIR}/tolvu" TOLVU_BIN_TO_PLUGIN_DIR="${TOLVU_BIN_TO_PLUGIN_DIR}")
file(GLOB HIGHLIGHT_SOURCES CONFIGURE_DEPENDS src/highlight/*.cpp)
list(APPEND CORE_SOURCES ${HIGHLIGHT_SOURCES})

option(TOLVU_HIGHLIGHT_PLUGIN "Build the highlighting plugin when KF5SyntaxHighlighting is installed" ON)
if(TOLVU_HIGHLIGHT_PLUGIN)
  find_package(KF5SyntaxHighlighting QUIET)
  if(NOT KF5SyntaxHighlighting_FOUND)
    message(STATUS "KF5SyntaxHighlighting not found (libkf5syntaxhighlighting-dev): no highlighting plugin")
  endif()
endif()

# Called once the program's targets exist: the plugin, and for a statically linked program the twin
# that --highlight runs, the same program linked dynamically (docs/programs.md). Both go to the plugin folder, in the
# `highlight` component (a Debian package of its own).
function(tolvu_highlight_targets)
  if(NOT TOLVU_HIGHLIGHT_PLUGIN OR NOT KF5SyntaxHighlighting_FOUND)
    return()
  endif()
  add_library(tolvu-highlight MODULE src/highlight/plugin/ksyntax_plugin.cpp)
  set_target_properties(tolvu-highlight PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(tolvu-highlight PRIVATE src)
  target_link_libraries(tolvu-highlight PRIVATE KF5::SyntaxHighlighting)
  install(TARGETS tolvu-highlight LIBRARY DESTINATION ${TOLVU_PLUGIN_DIR} COMPONENT highlight)
  if(TOLVU_STATIC_BUILD)
    add_executable(tolvu-dynamic src/cli/main.cpp)
    target_link_libraries(tolvu-dynamic PRIVATE tolvu_cli_objects tolvu_core)
    add_dependencies(tolvu tolvu-dynamic tolvu-highlight)
    install(TARGETS tolvu-dynamic RUNTIME DESTINATION ${TOLVU_PLUGIN_DIR} COMPONENT highlight)
  endif()
endfunction()
