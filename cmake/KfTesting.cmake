# Test plumbing shared by every program's tests: GoogleTest, Wine's environment for the Windows
# build, and process-level tests written for Node.js's built-in test runner.

if(WIN32)
  # Debian ships GoogleTest's sources; the Windows build compiles them with the cross compiler.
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

# kf_test_program(NAME <name> SOURCES <files...> [LIBS <targets...>])
# A helper program the tests start. On Windows it is linked statically, so Wine finds everything it
# needs inside the one file, wherever the test puts it.
function(kf_test_program)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} kf_warnings)
  if(WIN32)
    target_link_options(${ARG_NAME} PRIVATE -static)
  endif()
endfunction()

# Whatever the caller's locale, tests run in one that has UTF-8 file names (Wine maps names
# through it); C.UTF-8 is always there on Debian.
set(KF_TEST_ENV "LC_ALL=C.UTF-8")
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(WARNING "wine not found: the Windows tests are registered but cannot run")
  endif()
  # A private prefix inside the build tree; quiet Wine so standard error carries only our bytes.
  list(APPEND KF_TEST_ENV
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")
  find_program(KF_WINESERVER wineserver)
  # Make the prefix and keep one Wine server up for the whole run; stop it at the end. A keeper
  # process holds Wine's services and desktop up between tests (see wine_keeper.cpp), and one
  # query of the management service then starts it, as a real Windows machine has it running, so
  # the first test to ask for processor figures does not also pay for that start. Everything the
  # fixture starts reads and writes /dev/null, so nothing holds CTest's or a test's pipes.
  # The keeper is the session's first program: Wine makes or updates the prefix and starts the
  # service manager for it. A `wineboot -i` beside it would start a second service manager, and
  # with two, a driver service cannot be started (it fails with ERROR_SERVICE_DATABASE_LOCKED
  # and ERROR_SERVICE_REQUEST_TIMEOUT for about a minute).
  find_program(KF_WINE_PROGRAM wine)
  kf_test_program(NAME wine_keeper SOURCES ${PROJECT_SOURCE_DIR}/tests/lib/wine_keeper.cpp
                  LIBS user32)
  add_test(NAME wine_start COMMAND sh -c "\"${KF_WINESERVER}\" -p </dev/null >/dev/null 2>&1; \"${KF_WINE_PROGRAM}\" \"$<TARGET_FILE:wine_keeper>\" </dev/null >/dev/null 2>&1 & \"${KF_WINE_PROGRAM}\" wmic cpu get Name </dev/null >/dev/null 2>&1; true")
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${KF_TEST_ENV}")
  add_test(NAME wine_stop COMMAND sh -c "\"${KF_WINESERVER}\" -k; true")
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${KF_TEST_ENV}")
endif()

function(kf_test_properties name)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${KF_TEST_ENV}")
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# kf_add_unit_test(NAME <name> SOURCES <files...> LIBS <targets...>)
function(kf_add_unit_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  kf_test_program(NAME ${ARG_NAME} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} GTest::gtest_main)
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
  kf_test_properties(${ARG_NAME})
endfunction()

# kf_add_node_test(NAME <name> FILE <test.mjs> [ENV <VAR=value>...])
# The test file finds the programs through KF_BIN_DIR, KF_EXE_SUFFIX and KF_EMULATOR
# (tests/lib/proc.mjs).
function(kf_add_node_test)
  cmake_parse_arguments(ARG "" "NAME;FILE" "ENV" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND ${KF_NODE} --test ${ARG_FILE})
  set(env ${KF_TEST_ENV}
    "KF_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    "KF_EXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}"
    "KF_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    "KF_SANITIZE=${KF_SANITIZE}"
    ${ARG_ENV})
  set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${env}")
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()
