#pragma once

#include <string>
#include <string_view>
#include <vector>

// The system's command-line parsing rule for the arguments after the first, written out so that
// tests and the fuzz target can read a command line back on any OS. The Windows tests hold it
// against CommandLineToArgvW itself. 2n backslashes + '"' give n backslashes and toggle quoting;
// 2n+1 backslashes + '"' give n backslashes and a literal '"'; other backslashes are literal;
// inside quotes '""' gives a literal '"' and ends the quoting.
inline std::vector<std::string> parseArguments(std::string_view s) {
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      if (s[i] == '\\') {
        size_t n = 0;
        while (i < s.size() && s[i] == '\\') ++n, ++i;
        if (i < s.size() && s[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (s[i] == '"') {
        ++i;
        if (quoted && i < s.size() && s[i] == '"') {
          arg += '"';
          ++i;
        }
        quoted = !quoted;
      } else {
        arg += s[i++];
      }
    }
    args.push_back(arg);
  }
}
