#include "windows/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(SystemMessageText, TrailingLineEndsGoAndNoTextFallsBackToTheCode) {
  const struct Case {
    std::string message;
    uint32_t code;
    std::string expected;
  } cases[] = {
      {"The system cannot find the file specified.\r\n", 2,
       "The system cannot find the file specified."},
      {"Access is denied.\r\n", 5, "Access is denied."},
      {"plain", 1, "plain"},
      {"two\r\nlines\n\n", 5, "two\r\nlines"},
      {"\r\n", 317, "winapi error #317"},
      {"", 4294967295u, "winapi error #4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(systemMessageText(c.message, c.code), c.expected);
}

}  // namespace
