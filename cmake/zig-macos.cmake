# Cross-compiles the macOS programs with zig, from the npm registry as scripts/need installs it
# (cmake/KfZig.cmake, as for Windows on ARM). zig carries the macOS headers and libSystem's
# stubs, links its own libc++ into each program and signs arm64 output ad hoc by itself (Apple
# silicon runs no unsigned code). Included by a toolchain file that sets CMAKE_SYSTEM_PROCESSOR and
# kf_zig_arch (zig's name of the processor: aarch64, x86_64).
set(CMAKE_SYSTEM_NAME Darwin)

# The oldest macOS the programs run on, pinned: without it zig asks for its own newest (11.7).
set(KF_MACOS_MINIMUM 11.0)

include(${CMAKE_CURRENT_LIST_DIR}/KfZig.cmake)
kf_zig_compilers(${kf_zig_arch}-macos.${KF_MACOS_MINIMUM})
# No Xcode here: no SDK to look for and no -arch flags (the target says the processor).
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
