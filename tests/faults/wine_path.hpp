#pragma once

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
