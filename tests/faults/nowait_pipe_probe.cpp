// Starts hostgauge and appstarter with standard pipes in no-wait mode (PIPE_NOWAIT), as a caller
// may hand them over: a read of an empty pipe and a write to a full one then return at once. Usage:
// nowait_pipe_probe <hostgauge> <appstarter> (Unix paths under Wine are mapped to drive Z:).
// Exit status 0 when hostgauge answered every request whole to a slow reader and appstarter waited
// for a request that came late.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "wine_path.hpp"

namespace {

constexpr int kRequests = 300;

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// A pipe whose `childEnd` (its read or write end) is inheritable and in no-wait mode.
bool noWaitPipe(Pipe& p, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&p.read, &p.write, &inherit, 0)) return false;
  const HANDLE childEnd = childReads ? p.read : p.write;
  SetHandleInformation(childReads ? p.write : p.read, HANDLE_FLAG_INHERIT, 0);
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  return SetNamedPipeHandleState(childEnd, &mode, nullptr, nullptr) != 0;
}

std::string requestText(int i) {
  std::string text = "r";
  text.append(std::to_string(i));
  return text;
}

std::string readAll(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

DWORD waitStatus(const PROCESS_INFORMATION& pi) {
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD status = 0xFFFF;
  GetExitCodeProcess(pi.hProcess, &status);
  return status;
}

// Every answer whole and in order: the first message, then one per request.
bool hostgaugeAnswersAll(const char* program) {
  Pipe in, out;
  if (!noWaitPipe(in, true) || !noWaitPipe(out, false)) {
    std::printf("cannot set up the pipes: error %lu\n", GetLastError());
    return false;
  }
  PROCESS_INFORMATION pi{};
  if (!startWithStreams(program, in.read, out.write, GetStdHandle(STD_ERROR_HANDLE), pi)) {
    return false;
  }
  CloseHandle(in.read);
  CloseHandle(out.write);
  // The requests come late, after the agent met an empty pipe, and nobody reads for a while.
  std::thread writer([&in] {
    Sleep(300);
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests.append(requestText(i)).append("\n");
    requests += "Exit\n";
    DWORD written = 0;
    WriteFile(in.write, requests.data(), static_cast<DWORD>(requests.size()), &written, nullptr);
    CloseHandle(in.write);
  });
  Sleep(1000);
  const std::string answers = readAll(out.read);
  writer.join();
  const DWORD status = waitStatus(pi);

  size_t at = 0;
  for (int i = -1; i < kRequests; ++i) {
    std::string head = "{\"controle\":\"";
    head.append(i < 0 ? std::string("ready") : requestText(i)).append("\",");
    const size_t end = answers.find('\n', at);
    if (answers.compare(at, head.size(), head) != 0 || end == std::string::npos ||
        answers[end - 1] != '}') {
      std::printf("hostgauge: answer %d missing or cut (status %lu)\n", i + 1, status);
      return false;
    }
    at = end + 1;
  }
  std::printf("hostgauge: %d answers whole, status %lu\n", kRequests + 1, status);
  return at == answers.size() && status == 0;
}

// A request that arrives late is waited for, not taken for the end of input.
bool appstarterWaits(const char* program) {
  Pipe in;
  if (!noWaitPipe(in, true)) return false;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nul =
      CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  PROCESS_INFORMATION pi{};
  if (!startWithStreams(program, in.read, nul, nul, pi)) return false;
  CloseHandle(in.read);
  Sleep(500);
  DWORD written = 0;
  WriteFile(in.write, "*", 1, &written, nullptr);
  const DWORD status = waitStatus(pi);
  CloseHandle(in.write);
  std::printf("appstarter: status %lu\n", status);
  return status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool agent = hostgaugeAnswersAll(argv[1]);
  const bool relauncher = appstarterWaits(argv[2]);
  return agent && relauncher ? 0 : 1;
}
