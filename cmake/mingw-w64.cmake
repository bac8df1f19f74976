# Cross-compiles the Windows programs with Debian's mingw-w64 (posix threads model, for
# std::thread) for the processor a preset names in KF_MINGW_ARCH: x86_64, the default, or i686.
# The 32-bit programs are compiled only: 32-bit Windows is not shipped, and this machine's Wine
# cannot run them (its 32-bit loader cannot be installed beside the 64-bit one).
if(NOT KF_MINGW_ARCH)
  set(KF_MINGW_ARCH x86_64)
endif()
if(NOT KF_MINGW_ARCH MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "KF_MINGW_ARCH is x86_64 or i686, not ${KF_MINGW_ARCH}")
endif()
# The projects of try_compile read this file again, with the same processor.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KF_MINGW_ARCH)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KF_MINGW_ARCH})

set(CMAKE_C_COMPILER ${KF_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${KF_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${KF_MINGW_ARCH}-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KF_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the .exe files through Wine, with the addresses laid out the same way every time
# (tests/lib/wine-run says why).
find_program(KF_WINE wine)
if(KF_WINE AND KF_MINGW_ARCH STREQUAL "x86_64")
  get_filename_component(KF_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/lib/wine-run ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KF_WINE_RUN})
endif()
