// Linked into the Windows programs of coverage builds only. hostgauge ends through
// TerminateProcess on itself, which runs no exit handler and no _Exit, so its counters would be
// lost. A dllimport call goes through the import pointer __imp_TerminateProcess, not through a
// function symbol, so the linker wraps that pointer (-Wl,--wrap=__imp_TerminateProcess): the
// wrapped pointer leads here, and the real one to kernel32.
#include <windows.h>

extern "C" {
void __gcov_dump(void);
extern decltype(&TerminateProcess) __real___imp_TerminateProcess;

static BOOL WINAPI coverageTerminateProcess(HANDLE process, UINT status) {
  // Only an end of this process loses counters; another process's end is none of its business.
  if (GetProcessId(process) == GetCurrentProcessId()) {
    __gcov_dump();
  }
  return __real___imp_TerminateProcess(process, status);
}

// The name the linker's --wrap asks for.
decltype(&TerminateProcess) __wrap___imp_TerminateProcess = coverageTerminateProcess;
}
