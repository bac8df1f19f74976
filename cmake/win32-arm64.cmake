# Cross-compiles the Windows programs for ARM64 with zig (cmake/zig-windows.cmake). Debian has no
# mingw-w64 for ARM64, and its clang has no ARM64 Windows runtime.
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(kf_zig_arch aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-windows.cmake)
