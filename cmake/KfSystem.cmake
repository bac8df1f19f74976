# The back end has sources for Linux, Windows and macOS. Every folder that picks per-OS files ends
# its choice with kf_no_port(), so a build for any other system stops at configure time with this
# one message, which names what a port must provide.
function(kf_no_port)
  message(FATAL_ERROR
    "Kestrelfox's back end has no sources for ${CMAKE_SYSTEM_NAME}; it builds for Linux, Windows "
    "and macOS (Darwin). A port provides one file per contract, chosen in each folder's "
    "CMakeLists.txt: backend/common console.hpp and stdin.hpp (console_posix.cpp and "
    "stdin_posix.cpp serve any POSIX system); backend/hostgauge system_info.hpp "
    "(system_info_<os>.cpp) and wait_word.hpp (wait_word_<os>.cpp); backend/loadscan "
    "process_source.hpp (process_source_<os>.cpp) and sleep.hpp (sleep_posix.cpp serves); "
    "backend/appstarter program_start.hpp (program_start_posix.cpp serves with a "
    "spawn_close_<os>.cpp that closes every other descriptor in the started program: glibc's "
    "posix_spawn_file_actions_addclosefrom_np, macOS's POSIX_SPAWN_CLOEXEC_DEFAULT). HACKING.md, "
    "\"A new operating system\", says what each must do.")
endfunction()

# A system named on the command line is refused before the compiler checks, which for a system
# without a working toolchain would fail first with a less useful message.
if(DEFINED CMAKE_SYSTEM_NAME AND NOT CMAKE_SYSTEM_NAME MATCHES "^(Linux|Windows|Darwin)$")
  kf_no_port()
endif()
