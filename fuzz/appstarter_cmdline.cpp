// The Windows command line of a started program: whatever the path's bytes (but NUL, which no
// command line can hold), the system's parsing rules read the quoted text back as exactly one
// argument equal to it.
#include <vector>

#include "check.hpp"
#include "windows/argv_rule.hpp"
#include "windows/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.find('\0') != std::string_view::npos) return 0;
  // As a later argument, after a first one the parser reads by the program-name rule.
  const std::vector<std::string> args = parseArguments("x " + quoteCommandLineArgument(in));
  FUZZ_CHECK(args.size() == 2);
  FUZZ_CHECK(args[1] == in);
  return 0;
}
