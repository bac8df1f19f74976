# Cross-compiles the macOS programs for Intel Macs with zig (cmake/zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kf_zig_arch x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
