# The library for embedders, static by default and shared with -DBUILD_SHARED_LIBS=ON: the C API of
# include/tolvu/tolvu.h over the renderer's objects. Here and once installed its target is
# Tolvu::tolvu; the installation also holds the program, a pkg-config file and the man page, and
# `cpack -G DEB` packs it all for /usr.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(tolvu_lib $<TARGET_OBJECTS:tolvu_objects> $<TARGET_OBJECTS:tolvu_gfm_objects>)
add_library(Tolvu::tolvu ALIAS tolvu_lib)
# The shared library's ABI version, apart from the project's: it changes when a program built
# against an older header could no longer run with it. 1: tolvu_page_options begins with its size.
set(TOLVU_SOVERSION 1)
set_target_properties(tolvu_lib PROPERTIES OUTPUT_NAME tolvu EXPORT_NAME tolvu LINKER_LANGUAGE CXX
  VERSION ${TOLVU_SOVERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH} SOVERSION ${TOLVU_SOVERSION})
target_include_directories(tolvu_lib INTERFACE
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# A shared library links ICU itself; a static one leaves it to whoever links it, and the package
# finds ICU for them.
target_link_libraries(tolvu_lib PRIVATE ${TOLVU_GFM_LIBRARIES} ICU::i18n ICU::uc ICU::data Threads::Threads
  ${CMAKE_DL_LIBS})
# The C++ runtime libraries (libstdc++ and libm with GCC), which a C program's link line lacks.
set(TOLVU_CXX_RUNTIME "")
foreach(library ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  if(NOT library MATCHES "^(c|gcc|gcc_s|gcc_eh)$")
    list(APPEND TOLVU_CXX_RUNTIME ${library})
  endif()
endforeach()
get_target_property(TOLVU_LIBRARY_TYPE tolvu_lib TYPE)
if(TOLVU_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(TOLVU_STATIC_LIBRARY ON)
  target_link_libraries(tolvu_lib INTERFACE ${TOLVU_CXX_RUNTIME})
else()
  set(TOLVU_STATIC_LIBRARY OFF)
  # The shared library exports the C API and nothing else. Hidden visibility (CMakeLists.txt) is not
  # enough: the C++ runtime's headers give its templates and their statics default visibility, so
  # its instantiations would be exported too, some as GNU-unique symbols, which keep a library
  # loaded after dlclose. The linker's list of exports makes everything but tolvu_* local.
  if(APPLE)
    set(TOLVU_EXPORTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/tolvu.exports)
    target_link_options(tolvu_lib PRIVATE -Wl,-exported_symbols_list,${TOLVU_EXPORTS})
  else()
    set(TOLVU_EXPORTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/tolvu.map)
    target_link_options(tolvu_lib PRIVATE -Wl,--version-script=${TOLVU_EXPORTS})
  endif()
  set_property(TARGET tolvu_lib APPEND PROPERTY LINK_DEPENDS ${TOLVU_EXPORTS})
endif()

set(TOLVU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvu)
install(TARGETS tolvu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tolvu-serve)
  install(TARGETS tolvu-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS tolvu_lib EXPORT TolvuTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TOLVU_STATIC_LIBRARY)
  # The GitHub dialect's libraries, compiled from third_party/, go beside a static library, under
  # names of their own (libtolvu-cmark-gfm.a ...) that no system package's files take; a shared one
  # holds them, hidden.
  install(TARGETS ${TOLVU_GFM_LIBRARIES} EXPORT TolvuTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TOLVU_STATIC_LIBRARY AND CMAKE_STRIP)
  # A stripped installation (cmake --install --strip, the package) strips programs and shared
  # libraries; the archives keep their symbols and lose only their debug information.
  foreach(archive tolvu_lib ${TOLVU_GFM_LIBRARIES})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${archive}>\")
    endif()")
  endforeach()
endif()
install(FILES include/tolvu/tolvu.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvu)
install(EXPORT TolvuTargets NAMESPACE Tolvu:: DESTINATION ${TOLVU_CMAKE_DIR})
configure_package_config_file(cmake/TolvuConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/TolvuConfig.cmake
  INSTALL_DESTINATION ${TOLVU_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TolvuConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvuConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/TolvuConfigVersion.cmake
  DESTINATION ${TOLVU_CMAKE_DIR})

# pkg-config: the prefix is found from the file's own place, so that an installation under any
# prefix (cmake --install --prefix, a package's staging folder) describes itself. A static library
# needs what it links on every link line; a shared one only on a fully static link (--static).
file(RELATIVE_PATH TOLVU_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TOLVU_PC_TO_PREFIX "${TOLVU_PC_TO_PREFIX}")
# What the library links, in the order a static link needs: the GitHub dialect's parsers, ICU, the
# threads library, then the C++ runtime, which ICU's archives need too and so must follow them.
# ICU is named here, not required as icu-uc and icu-i18n: pkg-config writes a required package's
# libraries after this file's and keeps only the last of a repeated -l, so nothing written here
# could follow ICU. A library found on this system is -lNAME (and -LDIR outside the compiler's own
# folders); one of this project's own targets is inside the shared library, and installed beside
# the static one under its file's name.
set(TOLVU_PC_LINKED "")
set(TOLVU_PC_DIRS "")
set(TOLVU_PC_SKIP OFF)
foreach(library ${TOLVU_GFM_LIBRARIES} ${ICU_I18N_LIBRARY} ${ICU_UC_LIBRARY} ${ICU_DATA_LIBRARY})
  # Where ICU has both, its list reads "optimized;RELEASE;debug;DEBUG": the release library is named.
  if(TOLVU_PC_SKIP OR library MATCHES "^(optimized|general)$")
    set(TOLVU_PC_SKIP OFF)
    continue()
  elseif(library STREQUAL "debug")
    set(TOLVU_PC_SKIP ON)
    continue()
  elseif(TARGET ${library})
    get_target_property(type ${library} TYPE)
    if(TOLVU_STATIC_LIBRARY AND type STREQUAL "STATIC_LIBRARY")
      get_target_property(name ${library} OUTPUT_NAME)
      if(NOT name)
        set(name ${library})
      endif()
      string(APPEND TOLVU_PC_LINKED " -l${name}")
    endif()
    continue()
  endif()
  get_filename_component(folder ${library} DIRECTORY)
  get_filename_component(file ${library} NAME)
  string(REGEX REPLACE "^lib(.+)\\.(a|so|dylib|tbd)(\\..*)?$" "\\1" name "${file}")
  if(folder AND NOT folder IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES AND NOT folder IN_LIST TOLVU_PC_DIRS)
    list(APPEND TOLVU_PC_DIRS ${folder})
    string(APPEND TOLVU_PC_LINKED " -L${folder}")
  endif()
  string(APPEND TOLVU_PC_LINKED " -l${name}")
endforeach()
if(CMAKE_THREAD_LIBS_INIT)
  string(APPEND TOLVU_PC_LINKED " ${CMAKE_THREAD_LIBS_INIT}")
endif()
foreach(library ${CMAKE_DL_LIBS})  # dlopen, for the highlighting plugin
  string(APPEND TOLVU_PC_LINKED " -l${library}")
endforeach()
foreach(library ${TOLVU_CXX_RUNTIME})
  string(APPEND TOLVU_PC_LINKED " -l${library}")
endforeach()
if(TOLVU_STATIC_LIBRARY)
  set(TOLVU_PC_LIBS "Libs: -L\${libdir} -ltolvu${TOLVU_PC_LINKED}")
else()
  set(TOLVU_PC_LIBS "Libs: -L\${libdir} -ltolvu\nLibs.private:${TOLVU_PC_LINKED}")
endif()
configure_file(cmake/tolvu.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolvu.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES doc/tolvu.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package. Its dependencies come from dpkg-shlibdeps: only the C library when the
# program links ICU statically. A static library is linked with ICU's development files.
set(CPACK_PACKAGE_NAME tolvu)
set(CPACK_PACKAGE_VENDOR Tolvu)
set(CPACK_PACKAGE_CONTACT "Tolvu developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Markdown to one self-contained HTML page")
set(CPACK_PACKAGE_DESCRIPTION
  "Tolvu renders a Markdown file to one HTML page that carries its own stylesheet, with light, dark and
print schemes, and needs no script, no external resource and no network. Besides headings, lists,
tables, callouts and math, it draws colour palettes, contrast checks and tint scales from fenced
blocks. The package holds the tolvu program, its manual page, and the library with its C header,
CMake package and pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TOLVU_STATIC_LIBRARY)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "libicu-dev, pkg-config")
endif()
if(TARGET tolvu-highlight)
  # Two packages: tolvu, which does not depend on Qt and only suggests the plugin, and
  # tolvu-highlight, the plugin (and the program's twin that loads it) with Qt and KDE's engine.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified highlight)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME tolvu)
  set(CPACK_DEBIAN_HIGHLIGHT_PACKAGE_NAME tolvu-highlight)
  string(JOIN ", " CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS tolvu-highlight ${CPACK_DEBIAN_PACKAGE_SUGGESTS})
  set(CPACK_DEBIAN_HIGHLIGHT_PACKAGE_DEPENDS "tolvu (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_HIGHLIGHT_PACKAGE_SECTION text)
  set(CPACK_DEBIAN_HIGHLIGHT_DESCRIPTION "This package holds syntax highlighting for Tolvu's fenced code.
The plugin that `tolvu --highlight` and the library's TOLVU_FLAG_HIGHLIGHT load to colour fenced
code in some 350 languages, with KDE's syntax-highlighting engine. The colours come from the page's
stylesheet, readable in its light, dark and print schemes.")
endif()
include(CPack)
