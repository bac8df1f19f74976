# Test plumbing shared by every program's tests: GoogleTest, Wine's environment for the Windows
# build, qemu-user's for the ARM Linux builds, and process-level tests written for Node.js's
# built-in test runner.

# KF_WINE_TESTS: the tests run Windows executables under Wine; KF_QEMU_TESTS: Linux executables of
# another processor under qemu-user. KF_PLATFORM: the npm package's name for what this build is
# for, as process.platform-process.arch would be on its machine.
set(KF_WINE_TESTS OFF)
set(KF_QEMU_TESTS OFF)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(KF_WINE_TESTS ON)
elseif(CMAKE_CROSSCOMPILING)
  set(KF_QEMU_TESTS ON)
endif()

if(WIN32)
  set(KF_PLATFORM win32)
elseif(APPLE)
  set(KF_PLATFORM darwin)
else()
  set(KF_PLATFORM linux)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|ARM64|arm64)$")
  string(APPEND KF_PLATFORM -arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  string(APPEND KF_PLATFORM -arm)
else()
  string(APPEND KF_PLATFORM -x64)
endif()

if(CMAKE_CROSSCOMPILING)
  # Debian ships GoogleTest's sources; a cross build compiles them with the cross compiler.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

# The process-level tests are the programs' contract: a test build without them would pass while
# testing much less, so Node.js is required.
find_program(KF_NODE node)
if(NOT KF_NODE)
  message(FATAL_ERROR "node not found: the process-level tests need Node.js (Debian package nodejs)")
endif()

# Test programs land in build/<preset>/tests, apart from the shipped programs in bin/.
set(KF_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests)

# kf_test_program(NAME <name> SOURCES <files...> [LIBS <targets...>])
# A helper program the tests start. On Windows it is linked statically, so Wine finds everything it
# needs inside the one file, wherever the test puts it.
function(kf_test_program)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KF_TEST_BIN_DIR})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} kf_warnings)
  if(WIN32)
    target_link_options(${ARG_NAME} PRIVATE -static)
  endif()
endfunction()

# Whatever the caller's locale, tests run in one that has UTF-8 file names (Wine maps names
# through it); C.UTF-8 is always there on Debian.
set(KF_TEST_ENV "LC_ALL=C.UTF-8")
if(KF_QEMU_TESTS)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(WARNING "qemu-user not found: the ARM tests are registered but cannot run")
  endif()
  # The target's dynamic loader and C library, for qemu started directly or through binfmt_misc;
  # the list of cases that fail only under qemu-user, skipped by name.
  list(APPEND KF_TEST_ENV "QEMU_LD_PREFIX=${KF_QEMU_LD_PREFIX}"
    "KF_QEMU_SKIPS=${PROJECT_SOURCE_DIR}/tests/qemu-user-skips.txt")
endif()
if(KF_WINE_TESTS)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(WARNING "wine not found: the Windows tests are registered but cannot run")
  endif()
  # A private prefix inside the build tree; quiet Wine so standard error carries only our bytes.
  list(APPEND KF_TEST_ENV
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")
  find_program(KF_WINESERVER wineserver)
  # One Wine server, Wine's services and a display stay up for the whole run (tests/lib/wine-start
  # says how and in which order); the server and the display are stopped at the end.
  kf_test_program(NAME wine_keeper SOURCES ${PROJECT_SOURCE_DIR}/tests/lib/wine_keeper.cpp
                  LIBS user32)
  add_test(NAME wine_start COMMAND sh ${PROJECT_SOURCE_DIR}/tests/lib/wine-start
           ${KF_WINESERVER} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:wine_keeper>)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${KF_TEST_ENV}"
                       LABELS wine)
  add_test(NAME wine_stop COMMAND sh ${PROJECT_SOURCE_DIR}/tests/lib/wine-stop ${KF_WINESERVER})
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${KF_TEST_ENV}"
                       LABELS wine)
endif()

# Labels, so that one kind of test can be run alone (ctest --preset <preset> -L <label>):
#   unit     a GoogleTest binary: pure logic and the OS files, called directly
#   process  starts the built programs (or a helper that does) and talks to them through pipes and
#            statuses, as the front end does; the fixtures these tests need are labelled so too
#   wine     added in the Windows build to every test that runs a Windows executable under Wine,
#            beside unit or process, and given alone to Wine's start and stop
# Every test carries unit or process, or is Wine's start or stop; CTest adds the fixtures a chosen
# test needs whatever their labels.
#
# kf_test_properties(<test> [unit|process])
# The environment, the label and, in the Windows build, Wine's fixture for a test registered with
# add_test. The kind is process unless told: a test registered by hand starts programs.
function(kf_test_properties name)
  set(kind process)
  if(ARGC GREATER 1)
    set(kind ${ARGV1})
  endif()
  if(NOT kind MATCHES "^(unit|process)$")
    message(FATAL_ERROR "kf_test_properties(${name}): the kind is unit or process, not '${kind}'")
  endif()
  set(labels ${kind})
  if(KF_WINE_TESTS)
    list(APPEND labels wine)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${KF_TEST_ENV}" LABELS "${labels}")
  # Once per folder, when it has been read: every test registered there must carry a label.
  cmake_language(DEFER GET_CALL_IDS ids)
  if(NOT kf_check_labels IN_LIST ids)
    cmake_language(DEFER ID kf_check_labels CALL kf_check_labels)
  endif()
endfunction()

# Stops the configure step when a test of the current folder carries none of the labels above, so
# that running one label never leaves a test out unnoticed.
function(kf_check_labels)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} LABELS labels)
    if(NOT labels MATCHES "(^|;)(unit|process|wine)(;|$)")
      message(FATAL_ERROR "test ${test} has no label: register it with kf_add_unit_test or "
                          "kf_add_node_test, or label it with kf_test_properties")
    endif()
  endforeach()
endfunction()

# kf_add_unit_test(NAME <name> SOURCES <files...> LIBS <targets...>)
function(kf_add_unit_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  kf_test_program(NAME ${ARG_NAME} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} GTest::gtest_main)
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
  kf_test_properties(${ARG_NAME} unit)
  kf_qemu_skips(${ARG_NAME} skips)
  if(skips)
    list(JOIN skips ":" filter)
    set_property(TEST ${ARG_NAME} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${filter}")
  endif()
endfunction()

# kf_gcc12_restrict_false_positive(<source>...)
# GCC 12 for 32-bit targets warns falsely (-Wrestrict, a memcpy "overlap" of a string built with
# operator+) where the tests inline windows/error.hpp's systemMessageText; GCC 13 does not.
function(kf_gcc12_restrict_false_positive)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()

# kf_qemu_skips(<test> <out-var>)
# The cases of a CTest test that tests/qemu-user-skips.txt names (under qemu-user only).
function(kf_qemu_skips test out)
  set(cases)
  if(KF_QEMU_TESTS)
    file(STRINGS ${PROJECT_SOURCE_DIR}/tests/qemu-user-skips.txt lines REGEX "^${test} \\| ")
    foreach(line ${lines})
      string(REGEX REPLACE "^[^|]* \\| ([^|]*) \\| .*$" "\\1" case "${line}")
      list(APPEND cases "${case}")
    endforeach()
  endif()
  set(${out} ${cases} PARENT_SCOPE)
endfunction()

# kf_add_node_test(NAME <name> FILE <test.mjs> [ENV <VAR=value>...])
# A process-level test for Node.js's test runner, labelled process (and wine). The test file finds
# the programs through KF_BIN_DIR, KF_TEST_BIN_DIR, KF_EXE_SUFFIX and KF_EMULATOR
# (tests/lib/proc.mjs).
function(kf_add_node_test)
  cmake_parse_arguments(ARG "" "NAME;FILE" "ENV" ${ARGN})
  set(preload)
  if(KF_QEMU_TESTS)
    set(preload --import ${PROJECT_SOURCE_DIR}/tests/lib/qemu-skips.mjs)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${KF_NODE} ${preload} --test ${ARG_FILE})
  set(env ${KF_TEST_ENV}
    "KF_CTEST_NAME=${ARG_NAME}"
    "KF_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    "KF_TEST_BIN_DIR=${KF_TEST_BIN_DIR}"
    "KF_EXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}"
    "KF_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    "KF_SANITIZE=${KF_SANITIZE}"
    "KF_COVERAGE=${KF_COVERAGE}"
    "KF_PLATFORM=${KF_PLATFORM}"
    ${ARG_ENV})
  kf_test_properties(${ARG_NAME} process)
  set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${env}")
endfunction()

