// Starts a program with a standard input that is the server end of a named pipe whose client has
// gone and which the server has disconnected: ReadFile on it fails with ERROR_PIPE_NOT_CONNECTED,
// not ERROR_BROKEN_PIPE. The program must take that as the end of its input. With "none" it
// starts the program with no standard input at all (a null handle), which is the end of its input
// too. Usage: pipe_end_probe <program> <expected exit status> [none] (a Unix path under Wine is
// mapped to drive Z:).
// Exit status 0 when the program wrote exactly the end-of-input message to standard error and
// ended with the expected status.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "wine_path.hpp"

namespace {

// A server end that had a client, lost it and was disconnected.
HANDLE disconnectedPipe() {
  const std::string name = "\\\\.\\pipe\\kf-pipe-end-" + std::to_string(GetCurrentProcessId());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, &inherit);
  if (server == INVALID_HANDLE_VALUE) return nullptr;
  const HANDLE client =
      CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) return nullptr;
  CloseHandle(client);
  if (!DisconnectNamedPipe(server)) return nullptr;
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "none")) return 2;
  const bool none = argc == 4;
  const HANDLE input = none ? nullptr : disconnectedPipe();
  if (!none && input == nullptr) {
    std::printf("cannot set up the pipe: error %lu\n", GetLastError());
    return 3;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return 3;
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  const HANDLE nul =
      CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  PROCESS_INFORMATION pi{};
  if (!startWithStreams(argv[1], input, nul, errWrite, pi)) return 4;
  CloseHandle(errWrite);

  std::string err;
  char buf[512];
  DWORD got = 0;
  while (ReadFile(errRead, buf, sizeof buf, &got, nullptr) && got > 0) err.append(buf, got);
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD status = 0xFFFF;
  GetExitCodeProcess(pi.hProcess, &status);
  const DWORD expected = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  std::printf("status %lu, standard error: %s\n", status, err.c_str());
  return status == expected && err == "Erro ao ler mensagem: EOF\n" ? 0 : 1;
}
