# The same zig toolchain as the ARM64 build (cmake/zig-windows.cmake), for x86-64: its output runs
# under Wine on this machine, so the Windows tests check what that toolchain makes.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kf_zig_arch x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-windows.cmake)

# CTest runs the .exe files through Wine.
find_program(KF_WINE wine)
if(KF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KF_WINE})
endif()
