# Cross-compiles the macOS programs for Apple silicon with zig (cmake/zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(kf_zig_arch aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
