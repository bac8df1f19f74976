#pragma once

#include <windows.h>

#include <string>

// The probes get Unix paths from CTest; under Wine drive Z: is the Unix root.
inline std::string windowsPath(std::string p) {
  if (!p.empty() && p[0] == '/') {
    for (char& c : p)
      if (c == '/') c = '\\';
    p = "Z:" + p;
  }
  return p;
}

// Starts the program at a Unix path with the given standard streams, inheriting handles, as the
// front end starts ours.
inline bool startWithStreams(const char* unixPath, HANDLE in, HANDLE out, HANDLE err,
                             PROCESS_INFORMATION& pi) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  std::string app = windowsPath(unixPath);
  std::string cmd = "\"" + app + "\"";
  return CreateProcessA(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi) != 0;
}
