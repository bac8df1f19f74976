# The same zig toolchain as the ARM64 build (cmake/zig-windows.cmake), for x86-64: its output runs
# under Wine on this machine, so the Windows tests check what that toolchain makes.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kf_zig_arch x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-windows.cmake)

# CTest runs the .exe files through Wine, as the Windows build's tests do (tests/lib/wine-run).
find_program(KF_WINE wine)
if(KF_WINE)
  get_filename_component(KF_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/lib/wine-run ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KF_WINE_RUN})
endif()
