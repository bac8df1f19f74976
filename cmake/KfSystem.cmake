# The systems the back end builds for, and the wings each one builds. A program keeps its
# system-specific code in a folder per wing (backend/<program>/<wing>/, its tests in
# tests/<program>/<wing>/); `posix` holds what Linux and macOS share. A system without a row here
# stops at configure time with kf_no_port()'s one message.
set(kf_wings_Linux linux posix)
set(kf_wings_Darwin darwin posix)
set(kf_wings_Windows windows)
set(kf_all_wings linux darwin windows posix)

function(kf_no_port)
  message(FATAL_ERROR
    "Kestrelfox's back end has no wings for ${CMAKE_SYSTEM_NAME}; it builds for Linux, Windows "
    "and macOS (Darwin). A port adds a row for the system to cmake/KfSystem.cmake (its wing, and "
    "posix where the POSIX calls serve) and, in each program, a folder of that name whose "
    "<contract>_calls.cpp files fill the contracts: backend/common console.hpp and stdin.hpp; "
    "backend/hostgauge system_info.hpp and wait_word.hpp (a condition variable serves where the "
    "wing has none); backend/loadscan process_source.hpp and sleep.hpp; backend/appstarter "
    "program_start.hpp (posix/program_start_calls.cpp serves, with the wing's "
    "spawn_close_calls.cpp and launcher_calls.cpp). HACKING.md, \"A new operating system\", "
    "says what each must do.")
endfunction()

# A system named on the command line is refused before the compiler checks, which for a system
# without a working toolchain would fail first with a less useful message.
if(DEFINED CMAKE_SYSTEM_NAME AND NOT DEFINED kf_wings_${CMAKE_SYSTEM_NAME})
  kf_no_port()
endif()

# kf_add_wings()
# Reads every wing folder of the current folder: each one's rules build on every system, its calls
# only where the system's row names the wing (KF_WING_BUILT tells the wing's CMakeLists.txt which).
function(kf_add_wings)
  if(NOT DEFINED kf_wings_${CMAKE_SYSTEM_NAME})
    kf_no_port()
  endif()
  foreach(wing IN LISTS kf_all_wings)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${wing}/CMakeLists.txt)
      set(KF_WING_BUILT FALSE)
      if(wing IN_LIST kf_wings_${CMAKE_SYSTEM_NAME})
        set(KF_WING_BUILT TRUE)
      endif()
      add_subdirectory(${wing})
    endif()
  endforeach()
endfunction()

# The one naming rule of a wing: a file whose name ends in _calls (foo_calls.cpp, foo_calls.hpp,
# and the tests of such a file, foo_calls_test.cpp) calls the system; every other file holds pure
# rules about the system's data.
function(kf_check_wing_names kind)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    if(kind STREQUAL "rules" AND name MATCHES "_calls[._]")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${file}: a file named _calls calls the "
                          "system; list it with kf_wing_calls")
    elseif(kind STREQUAL "calls" AND NOT name MATCHES "_calls[._]")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${file} is listed as calling the system: "
                          "its name must end in _calls (a pure rule goes to kf_wing_rules)")
    endif()
  endforeach()
endfunction()

# kf_wing_rules(<target> <files>...)
# A wing's pure rules, added to <target> on every system, so that their tests run everywhere.
function(kf_wing_rules target)
  kf_check_wing_names(rules ${ARGN})
  target_sources(${target} PRIVATE ${ARGN})
endfunction()

# kf_wing_calls(<target> <files>... [LIBS <libraries>...])
# A wing's calls of its system, added to <target> (with the system libraries they need) only
# where the system builds the wing.
function(kf_wing_calls target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  kf_check_wing_names(calls ${ARG_UNPARSED_ARGUMENTS})
  if(KF_WING_BUILT)
    target_sources(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
    if(ARG_LIBS)
      target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    endif()
  endif()
endfunction()
