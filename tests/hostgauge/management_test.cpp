#include "management.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collection.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A short limit keeps the tests quick; the text is the agent's own whatever the limit.
constexpr auto kLimit = 300ms;
const std::string kNoAnswerText =
    "Erro ao obter número de threads da CPU: Win32_Processor: no answer within 3 seconds";

// Holds whoever passes until opened: a service that hangs. It opens by itself after a long while,
// so a client that wrongly waits fails the test instead of hanging it.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;

  void pass() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, 20s, [this] { return open; });
  }
  void release() {
    const std::lock_guard<std::mutex> hold(lock);
    open = true;
    changed.notify_all();
  }
};

// A service whose connection and queries each test shapes; it counts the calls and notes the
// threads they ran on. Shared with the worker, which may still be in it when a test ends.
struct FakeService {
  Gate gate;
  bool slowConnect = false;
  bool hangingQuery = false;
  std::string connectError;
  std::mutex lock;
  int connects = 0;
  int queries = 0;
  std::vector<std::thread::id> threads;

  void note() {
    const std::lock_guard<std::mutex> hold(lock);
    threads.push_back(std::this_thread::get_id());
  }
};

ManagementCalls callsOf(const std::shared_ptr<FakeService>& fake) {
  return ManagementCalls{
      [fake] {
        fake->note();
        ++fake->connects;
        if (fake->slowConnect) fake->gate.pass();
        return fake->connectError.empty() ? Result<void>() : Failure{fake->connectError};
      },
      [fake] {
        fake->note();
        ++fake->queries;
        if (fake->hangingQuery) fake->gate.pass();
        return Result(6);
      },
      [fake] {
        fake->note();
        ++fake->queries;
        return Result(std::vector<CPUInfo>{{"Fake CPU", 3000}});
      },
  };
}

// The machine's source as the Windows build wires it, the management service through `client`.
SystemSource sourceOver(ManagementClient& client) {
  return SystemSource{
      [] { return Result(std::vector<BatteryReading>{}); },
      [] { return Result(12); },
      [&client] { return client.coreCount(); },
      [&client] { return client.description(); },
      [] {
        return Result(MemoryStatus{1ull << 34, 1ull << 33, 1ull << 33, 50});
      },
  };
}

struct Pass {
  PassResult result;
  Clock::duration took;
};

Pass runPass(ManagementClient& client) {
  Mensagem m;
  const auto start = Clock::now();
  PassResult result = collectSystemData(sourceOver(client), m);
  return {std::move(result), Clock::now() - start};
}

}  // namespace

// Neither a connection nor a query that takes longer than the limit holds up the pass beyond it:
// the agent ends with status 3 and today's text.
TEST(ManagementClient, TooSlowEndsThePassWithStatus3) {
  for (const bool slowConnect : {true, false}) {
    SCOPED_TRACE(slowConnect ? "slow connection" : "hanging query");
    auto fake = std::make_shared<FakeService>();
    fake->slowConnect = slowConnect;
    fake->hangingQuery = !slowConnect;
    ManagementClient client(callsOf(fake), kLimit);
    const Pass pass = runPass(client);
    fake->gate.release();
    ASSERT_FALSE(pass.result.ok());
    EXPECT_EQ(pass.result.failure.status, 3);
    EXPECT_EQ(pass.result.failure.text, kNoAnswerText);
    EXPECT_GE(pass.took, kLimit);
    EXPECT_LT(pass.took, kLimit + 10s);  // gave up, did not wait for the gate
  }
}

// Connected by the first pass's first query, on the worker, and reused by every later pass.
TEST(ManagementClient, ConnectsOnceAndReusesTheConnection) {
  auto fake = std::make_shared<FakeService>();
  ManagementClient client(callsOf(fake), 2s);
  for (int i = 0; i < 3; ++i) {
    Mensagem m;
    ASSERT_TRUE(collectSystemData(sourceOver(client), m).ok()) << "pass " << i;
    EXPECT_EQ(m.CoresCPU, 6);
    EXPECT_EQ(m.ModeloCPU, "Fake CPU");
  }
  const std::lock_guard<std::mutex> hold(fake->lock);
  EXPECT_EQ(fake->connects, 1);
  EXPECT_EQ(fake->queries, 6);
  ASSERT_EQ(fake->threads.size(), 7u);
  for (const auto& id : fake->threads) EXPECT_EQ(id, fake->threads.front());
  EXPECT_NE(fake->threads.front(), std::this_thread::get_id());
}

// A connection that fails is not tried again: every query reports its error.
TEST(ManagementClient, AFailedConnectionIsReportedByEveryQuery) {
  auto fake = std::make_shared<FakeService>();
  fake->connectError = "IWbemLocator::ConnectServer: Access denied (0x80041003)";
  ManagementClient client(callsOf(fake), 2s);
  for (int i = 0; i < 2; ++i) {
    const Pass pass = runPass(client);
    ASSERT_FALSE(pass.result.ok());
    EXPECT_EQ(pass.result.failure.status, 3);
    EXPECT_EQ(pass.result.failure.text,
              "Erro ao obter número de threads da CPU: " + fake->connectError);
  }
  EXPECT_EQ(client.description().error, fake->connectError);
  const std::lock_guard<std::mutex> hold(fake->lock);
  EXPECT_EQ(fake->connects, 1);
  EXPECT_EQ(fake->queries, 0);
}
