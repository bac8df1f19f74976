# Cross-compiles the Windows programs with Debian's mingw-w64 (posix threads model, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the .exe files through Wine, with the addresses laid out the same way every time
# (tests/lib/wine-run says why).
find_program(KF_WINE wine)
if(KF_WINE)
  get_filename_component(KF_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/lib/wine-run ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KF_WINE_RUN})
endif()
