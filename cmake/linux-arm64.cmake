# Cross-compiles the Linux programs for 64-bit ARM (aarch64) with Debian's cross compiler; the
# tests run under qemu-user (qemu-aarch64-static), which finds the target's C library in Debian's
# cross root through QEMU_LD_PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KF_QEMU qemu-aarch64-static)
if(KF_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KF_QEMU})
endif()
set(KF_QEMU_LD_PREFIX /usr/aarch64-linux-gnu)
