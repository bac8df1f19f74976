#include "windows/read_end.hpp"

#include <gtest/gtest.h>

namespace {

// ReadFile's ways of saying that the writer of our standard input has gone, and two that are not.
TEST(ReadErrorIsEndOfInput, EveryWayAPipeEnds) {
  EXPECT_TRUE(readErrorIsEndOfInput(kErrorBrokenPipe));
  EXPECT_TRUE(readErrorIsEndOfInput(kErrorPipeNotConnected));
  EXPECT_TRUE(readErrorIsEndOfInput(kErrorNoData));
  EXPECT_TRUE(readErrorIsEndOfInput(kErrorHandleEof));
  EXPECT_FALSE(readErrorIsEndOfInput(5));  // access denied
  EXPECT_FALSE(readErrorIsEndOfInput(6));  // invalid handle
}

}  // namespace
