// The Windows command line of a started program: whatever the path's bytes (but NUL, which no
// command line can hold), the system's parsing rules read the quoted text back as exactly one
// argument equal to it.
#include <vector>

#include "check.hpp"
#include "win_text.hpp"

namespace {

// The argument rules of the system's command-line parser for arguments after the first:
// 2n backslashes + '"' give n backslashes and toggle quoting, 2n+1 backslashes + '"' give n
// backslashes and a literal '"', other backslashes are literal, and inside quotes '""' gives a
// literal '"' and ends the quoting.
std::vector<std::string> parseArguments(std::string_view s) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.find('\0') != std::string_view::npos) return 0;
  // As a later argument, after a first one the parser reads by the program-name rule.
  const std::vector<std::string> args = parseArguments("x " + quoteCommandLineArgument(in));
  FUZZ_CHECK(args.size() == 2);
  FUZZ_CHECK(args[1] == in);
  return 0;
}
