# macOS on Apple silicon, from Linux (cmake/macos-zig.cmake; scripts/macos_cross.sh uses it).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(TOLVU_MACOS_TARGET aarch64-macos.12.0)
include(${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake)
