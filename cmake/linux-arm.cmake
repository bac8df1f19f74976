# Cross-compiles the Linux programs for 32-bit ARM (armv7l, hard float) with Debian's cross
# compiler; the tests run under qemu-user (qemu-arm-static), which finds the target's C library in
# Debian's cross root through QEMU_LD_PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes on every std::sort of a vector that an ABI of 2017 passed such iterators differently;
# nothing here links code built before it.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KF_QEMU qemu-arm-static)
if(KF_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KF_QEMU})
endif()
set(KF_QEMU_LD_PREFIX /usr/arm-linux-gnueabihf)
