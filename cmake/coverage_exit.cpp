// Linked into the programs of coverage builds only. The programs end through std::_Exit, which
// skips the exit handlers that write the coverage counters; the linker sends every call of _Exit
// and _exit here first (-Wl,--wrap), so the runs of the process-level tests count. Under mingw-w64
// std::_Exit is an inline call of _exit, hence both names.

extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__Exit(int status);
[[noreturn]] void __real__exit(int status);

[[noreturn]] void __wrap__Exit(int status) {
  __gcov_dump();
  __real__Exit(status);
}
[[noreturn]] void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}
}
