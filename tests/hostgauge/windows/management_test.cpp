#include "windows/management.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collection.hpp"
#include "fake_system_source.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kStepText = "Erro ao obter número de threads da CPU: ";
constexpr uint32_t kServerUnavailable = 0x800706BA;
constexpr uint32_t kInvalidClass = 0x80041010;
constexpr uint32_t kShuttingDown = 0x80041033;

// The text of a query that failed with `code`.
std::string queryFailureText(uint32_t code) {
  return "IWbemServices::ExecQuery: failed (" + std::to_string(code) + ")";
}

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
  Clock::duration connectTakes{};  // a slow start: the connection answers after this long
  Clock::duration
      firstQueryTakes{};  // the provider host's start: the first query after a connection
  bool connectHangs = false;
  bool queryHangs = false;
  std::string connectError;
  // The codes the core count queries after the first of each connection fail with, in turn; past
  // the list they answer.
  std::vector<uint32_t> queryCodes;
  std::mutex lock;
  int connects = 0;
  int queries = 0;
  int countsSinceConnect = 0;  // core count queries on the current connection
  size_t coded = 0;            // core count queries that took their answer from queryCodes
  std::vector<std::thread::id> threads;

  void note(int& count) {
    const std::lock_guard<std::mutex> hold(lock);
    ++count;
    threads.push_back(std::this_thread::get_id());
  }
  int connectsNow() {
    const std::lock_guard<std::mutex> hold(lock);
    return connects;
  }
};

ManagementCalls callsOf(const std::shared_ptr<FakeService>& fake) {
  return ManagementCalls{
      [fake]() -> Result<void> {
        fake->note(fake->connects);
        {
          const std::lock_guard<std::mutex> hold(fake->lock);
          fake->countsSinceConnect = 0;
        }
        std::this_thread::sleep_for(fake->connectTakes);
        if (fake->connectHangs) fake->gate.pass();
        if (!fake->connectError.empty()) return Failure{fake->connectError};
        return Result<void>();
      },
      [fake]() -> ManagementAnswer<int> {
        fake->note(fake->queries);
        size_t asked = 0;
        {
          const std::lock_guard<std::mutex> hold(fake->lock);
          if (fake->countsSinceConnect++ == 0) {
            std::this_thread::sleep_for(fake->firstQueryTakes);
            return {Result(6)};
          }
          asked = fake->coded++;
        }
        if (fake->queryHangs) fake->gate.pass();
        if (asked < fake->queryCodes.size() && fake->queryCodes[asked] != 0) {
          return {Failure{queryFailureText(fake->queryCodes[asked])}, fake->queryCodes[asked]};
        }
        return {Result(6)};
      },
      [fake]() -> ManagementAnswer<std::vector<CPUInfo>> {
        fake->note(fake->queries);
        return {Result(std::vector<CPUInfo>{{"Fake CPU", 3000}})};
      },
  };
}

// A machine whose steps 3 and 4 ask the management service through `client`, as the Windows
// build wires them.
FakeSystemSource machineOver(ManagementClient& client) {
  FakeSystemSource machine;
  machine.logicalProcessorCount = 12;
  machine.physicalCoreCount = [&client] { return client.coreCount(); };
  machine.processorDescription = [&client] { return client.description(); };
  return machine;
}

struct Pass {
  PassResult result;
  Mensagem message;
  Clock::duration took;
};

Pass runPass(ManagementClient& client) {
  Pass pass{PassResult(), Mensagem(), {}};
  const auto start = Clock::now();
  FakeSystemSource machine = machineOver(client);
  pass.result = collectSystemData(machine.source(), pass.message);
  pass.took = Clock::now() - start;
  return pass;
}

}  // namespace

// The connection policy, with the limits shrunk: a slow connection, and the slow first queries
// after it, are waited for and the query gets its whole limit after them; a connection past its
// own limit, or a query past its, ends the pass with status 3; a connection that is gone (or a
// service shutting down) is made again once.
TEST(ManagementClient, ConnectionPolicy) {
  // The query's limit stays long enough for a busy machine to hand a query over and back.
  constexpr ManagementLimits kShort{600ms, 2s};
  constexpr ManagementLimits kLongConnection{20s, 2s};
  const struct Case {
    const char* name;
    ManagementLimits limits;
    Clock::duration connectTakes;
    Clock::duration firstQueryTakes;
    bool connectHangs;
    bool queryHangs;
    std::vector<uint32_t> queryCodes;
    int status;  // 0: the pass succeeds
    std::string text;
    int connects;
  } cases[] = {
      // Longer than the query's limit: a connection that counted against it would fail.
      {"slow first connection", kLongConnection, 3s, {}, false, false, {}, 0, "", 1},
      {"slow first queries", kLongConnection, {}, 3s, false, false, {}, 0, "", 1},
      {"connection past its limit",
       kShort,
       {},
       {},
       true,
       false,
       {},
       3,
       kStepText + kManagementNoConnection,
       1},
      {"gone once", kLongConnection, {}, {}, false, false, {kServerUnavailable}, 0, "", 2},
      {"shutting down once", kLongConnection, {}, {}, false, false, {kShuttingDown}, 0, "", 2},
      {"gone twice",
       kLongConnection,
       {},
       {},
       false,
       false,
       {kServerUnavailable, kServerUnavailable},
       3,
       kStepText + queryFailureText(kServerUnavailable),
       2},
      {"another failure is not retried",
       kLongConnection,
       {},
       {},
       false,
       false,
       {kInvalidClass},
       3,
       kStepText + queryFailureText(kInvalidClass),
       1},
      {"query past its limit",
       kLongConnection,
       {},
       {},
       false,
       true,
       {},
       3,
       kStepText + kManagementNoAnswer,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeService>();
    fake->connectTakes = c.connectTakes;
    fake->firstQueryTakes = c.firstQueryTakes;
    fake->connectHangs = c.connectHangs;
    fake->queryHangs = c.queryHangs;
    fake->queryCodes = c.queryCodes;
    ManagementClient client(callsOf(fake), c.limits);
    const Pass pass = runPass(client);
    fake->gate.release();
    if (c.status == 0) {
      ASSERT_TRUE(pass.result.ok()) << pass.result.failure.text;
      EXPECT_EQ(pass.message.CoresCPU, 6);
      EXPECT_EQ(pass.message.ModeloCPU, "Fake CPU");
    } else {
      ASSERT_FALSE(pass.result.ok());
      EXPECT_EQ(pass.result.failure.status, c.status);
      EXPECT_EQ(pass.result.failure.text, c.text);
    }
    EXPECT_LT(pass.took, 15s);  // gave up, did not wait for the gate
    EXPECT_EQ(fake->connectsNow(), c.connects);
  }
}

// The connection is made when the client is made, before any query, and each query runs once
// right after it; later passes reuse the connection and ask afresh, and every call runs on the one
// worker thread.
TEST(ManagementClient, ConnectsAtStartAndReusesTheConnection) {
  auto fake = std::make_shared<FakeService>();
  ManagementClient client(callsOf(fake), {20s, 2s});
  for (int i = 0; i < 2000 && fake->connectsNow() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fake->connectsNow(), 1) << "no connection before the first query";
  for (int i = 0; i < 3; ++i) {
    const Pass pass = runPass(client);
    ASSERT_TRUE(pass.result.ok()) << "pass " << i << ": " << pass.result.failure.text;
  }
  const std::lock_guard<std::mutex> hold(fake->lock);
  EXPECT_EQ(fake->connects, 1);
  EXPECT_EQ(fake->queries, 2 + 6);
  ASSERT_EQ(fake->threads.size(), 9u);
  for (const auto& id : fake->threads) EXPECT_EQ(id, fake->threads.front());
  EXPECT_NE(fake->threads.front(), std::this_thread::get_id());
}

// A connection that fails is not tried again: every query reports its error.
TEST(ManagementClient, AFailedConnectionIsReportedByEveryQuery) {
  auto fake = std::make_shared<FakeService>();
  fake->connectError = "IWbemLocator::ConnectServer: Access denied (0x80041003)";
  ManagementClient client(callsOf(fake), {20s, 2s});
  for (int i = 0; i < 2; ++i) {
    const Pass pass = runPass(client);
    ASSERT_FALSE(pass.result.ok());
    EXPECT_EQ(pass.result.failure.status, 3);
    EXPECT_EQ(pass.result.failure.text, kStepText + fake->connectError);
  }
  EXPECT_EQ(client.description().error, fake->connectError);
  const std::lock_guard<std::mutex> hold(fake->lock);
  EXPECT_EQ(fake->connects, 1);
  EXPECT_EQ(fake->queries, 0);
}

// Only the codes of a connection that is gone make a new connection.
TEST(ManagementClient, CodesOfAConnectionThatIsGone) {
  for (const uint32_t gone : {0x800706BAu, 0x800706BEu, 0x80010108u, 0x80041033u}) {
    EXPECT_TRUE(connectionGone(gone)) << std::hex << gone;
  }
  for (const uint32_t other : {0u, 0x80041010u, 0x80041003u, 0x80041015u, 0x800706BFu, 0x6BAu}) {
    EXPECT_FALSE(connectionGone(other)) << std::hex << other;
  }
}

// The service's codes in its message module's words, else the system's, else the number; the
// code in hexadecimal always.
TEST(ManagementErrorText, ModuleThenSystemThenTheCode) {
  const struct {
    uint32_t code;
    const char* module;
    const char* system;
    const char* text;
  } cases[] = {
      {0x80041010, "Invalid class \r\n", "", "ExecQuery: Invalid class (0x80041010)"},
      {0x80041003, "Access denied ", "Access is denied.", "ExecQuery: Access denied (0x80041003)"},
      {0x800706BA, "", "The RPC server is unavailable.\r\n",
       "ExecQuery: The RPC server is unavailable. (0x800706BA)"},
      {0x80041015, "\r\n", "", "ExecQuery: winapi error #2147749909 (0x80041015)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(managementErrorText("ExecQuery", c.code, c.module, c.system), c.text);
  }
}

// The message module's file is in the service's folder under the folder the system names.
TEST(ManagementErrorText, TheMessageModuleFile) {
  EXPECT_EQ(managementMessagesFile(L"C:\\Windows\\system32"),
            L"C:\\Windows\\system32\\wbem\\wmiutils.dll");
  EXPECT_EQ(managementMessagesFile(L"D:\\"), L"D:\\wbem\\wmiutils.dll");
}
