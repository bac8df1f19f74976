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
constexpr uint32_t kCallFailedDne = 0x800706BF;
constexpr uint32_t kDisconnected = 0x80010108;
constexpr uint32_t kInvalidClass = 0x80041010;
constexpr uint32_t kShuttingDown = 0x80041033;

// The text of a query or connection that failed with `code`.
std::string queryFailureText(uint32_t code) {
  return "IWbemServices::ExecQuery: failed (" + std::to_string(code) + ")";
}
std::string connectFailureText(uint32_t code) {
  return "IWbemLocator::ConnectServer: failed (" + std::to_string(code) + ")";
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
// threads they ran on and when each connection was asked for. Shared with the worker, which may
// still be in it when a test ends.
struct FakeService {
  Gate gate;
  Clock::duration connectTakes{};  // a slow start: the connection answers after this long
  Clock::duration
      firstQueryTakes{};         // the provider host's start: the first query after a connection
  Clock::duration queryTakes{};  // every later query, core count and description alike
  bool connectHangs = false;
  bool firstQueryHangs = false;
  bool queryHangs = false;        // the core count queries after the first of a connection
  bool descriptionHangs = false;  // the description queries after the first of a connection
  std::string connectError;
  // The codes the connections fail with, in turn (0: it is made); past the list they are made.
  std::vector<uint32_t> connectCodes;
  // The codes the core count queries after the first of each connection fail with, in turn; past
  // the list they answer.
  std::vector<uint32_t> queryCodes;
  std::mutex lock;
  int connects = 0;
  int queries = 0;
  int countsSinceConnect = 0;  // core count queries on the current connection
  int descriptionsSinceConnect = 0;
  size_t coded = 0;  // core count queries that took their answer from queryCodes
  std::vector<std::thread::id> threads;
  std::vector<Clock::time_point> connectTimes;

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
      [fake]() -> ManagementAnswer<void> {
        fake->note(fake->connects);
        uint32_t code = 0;
        {
          const std::lock_guard<std::mutex> hold(fake->lock);
          fake->countsSinceConnect = 0;
          fake->descriptionsSinceConnect = 0;
          fake->connectTimes.push_back(Clock::now());
          const auto made = static_cast<size_t>(fake->connects - 1);
          if (made < fake->connectCodes.size()) code = fake->connectCodes[made];
        }
        std::this_thread::sleep_for(fake->connectTakes);
        if (fake->connectHangs) fake->gate.pass();
        if (code != 0) return {Failure{connectFailureText(code)}, code};
        if (!fake->connectError.empty()) return {Failure{fake->connectError}};
        return {Result<void>()};
      },
      [fake]() -> ManagementAnswer<int> {
        fake->note(fake->queries);
        size_t asked = 0;
        bool first = false;
        {
          const std::lock_guard<std::mutex> hold(fake->lock);
          first = fake->countsSinceConnect++ == 0;
          if (!first) asked = fake->coded++;
        }
        if (first) {
          std::this_thread::sleep_for(fake->firstQueryTakes);
          if (fake->firstQueryHangs) fake->gate.pass();
          return {Result(6)};
        }
        std::this_thread::sleep_for(fake->queryTakes);
        if (fake->queryHangs) fake->gate.pass();
        if (asked < fake->queryCodes.size() && fake->queryCodes[asked] != 0) {
          return {Failure{queryFailureText(fake->queryCodes[asked])}, fake->queryCodes[asked]};
        }
        return {Result(6)};
      },
      [fake]() -> ManagementAnswer<std::vector<CPUInfo>> {
        fake->note(fake->queries);
        bool first = false;
        {
          const std::lock_guard<std::mutex> hold(fake->lock);
          first = fake->descriptionsSinceConnect++ == 0;
        }
        if (!first) {
          std::this_thread::sleep_for(fake->queryTakes);
          if (fake->descriptionHangs) fake->gate.pass();
        }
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
// own limit, a first query past it, or a query past its own limit, ends the pass (status 3, or 4
// for the description); each of a pass's two queries has the whole limit, though both go to the
// worker at once. A connection that is gone (or a service shutting down) is made again at once,
// then after a growing wait, while the connection's limit lasts; then the last answer ends the
// pass.
TEST(ManagementClient, ConnectionPolicy) {
  // The query's limit stays long enough for a busy machine to hand a query over and back.
  constexpr ManagementLimits kShort{600ms, 2s, 20ms, 40ms};
  // A first wait so long that a pass which waited before its first new connection shows it.
  constexpr ManagementLimits kLongConnection{20s, 2s, 10s, 10s};
  constexpr ManagementLimits kBackingOff{20s, 2s, 20ms, 40ms};
  // Waits that outgrow the connection's limit after a few connections.
  constexpr ManagementLimits kRestarting{1500ms, 2s, 200ms, 400ms};
  struct Shape {
    Clock::duration connectTakes{};
    Clock::duration firstQueryTakes{};
    Clock::duration queryTakes{};
    bool connectHangs = false;
    bool firstQueryHangs = false;
    bool queryHangs = false;
    bool descriptionHangs = false;
    std::vector<uint32_t> connectCodes{};
    std::vector<uint32_t> queryCodes{};
  };
  const std::vector<uint32_t> alwaysShuttingDown(50, kShuttingDown);
  const struct Case {
    const char* name;
    ManagementLimits limits;
    Shape shape;
    int status;  // 0: the pass succeeds
    std::string text;
    int connects;  // -1: as many as the limit allows, at least two
  } cases[] = {
      // Longer than the query's limit: a connection that counted against it would fail.
      {"slow first connection", kLongConnection, {.connectTakes = 3s}, 0, "", 1},
      {"slow first queries", kLongConnection, {.firstQueryTakes = 3s}, 0, "", 1},
      // Each query takes most of its limit: together longer than one limit.
      {"each query has its own limit", kLongConnection, {.queryTakes = 1200ms}, 0, "", 1},
      {"connection past its limit",
       kShort,
       {.connectHangs = true},
       3,
       kStepText + kManagementNoConnection,
       1},
      {"first query past the connection's limit",
       kShort,
       {.firstQueryHangs = true},
       3,
       kStepText + kManagementNoFirstAnswer,
       1},
      {"query past its limit",
       kLongConnection,
       {.queryHangs = true},
       3,
       kStepText + kManagementNoAnswer,
       1},
      {"description past its limit",
       kLongConnection,
       {.descriptionHangs = true},
       4,
       kStepText + kManagementNoAnswer,
       1},
      {"gone once", kLongConnection, {.queryCodes = {kServerUnavailable}}, 0, "", 2},
      {"call failed, did not execute", kLongConnection, {.queryCodes = {kCallFailedDne}}, 0, "", 2},
      {"disconnected", kLongConnection, {.queryCodes = {kDisconnected}}, 0, "", 2},
      {"shutting down three times",
       kBackingOff,
       {.queryCodes = {kShuttingDown, kShuttingDown, kShuttingDown}},
       0,
       "",
       4},
      {"new connections refused while it restarts",
       kBackingOff,
       {.connectCodes = {0, kShuttingDown, kServerUnavailable}, .queryCodes = {kShuttingDown}},
       0,
       "",
       4},
      {"shutting down for longer than the connection's limit",
       kRestarting,
       {.queryCodes = alwaysShuttingDown},
       3,
       kStepText + queryFailureText(kShuttingDown),
       -1},
      {"connections refused for longer than the connection's limit",
       kRestarting,
       {.connectCodes = {0, kShuttingDown, kShuttingDown, kShuttingDown, kShuttingDown,
                         kShuttingDown, kShuttingDown, kShuttingDown},
        .queryCodes = {kServerUnavailable}},
       3,
       kStepText + connectFailureText(kShuttingDown),
       -1},
      {"another failure is not retried",
       kLongConnection,
       {.queryCodes = {kInvalidClass}},
       3,
       kStepText + queryFailureText(kInvalidClass),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeService>();
    fake->connectTakes = c.shape.connectTakes;
    fake->firstQueryTakes = c.shape.firstQueryTakes;
    fake->queryTakes = c.shape.queryTakes;
    fake->connectHangs = c.shape.connectHangs;
    fake->firstQueryHangs = c.shape.firstQueryHangs;
    fake->queryHangs = c.shape.queryHangs;
    fake->descriptionHangs = c.shape.descriptionHangs;
    fake->connectCodes = c.shape.connectCodes;
    fake->queryCodes = c.shape.queryCodes;
    ManagementClient client(callsOf(fake), c.limits);
    // After the first connection's own queries, so that "first" means the connection's.
    for (int i = 0; i < 2000 && fake->connectsNow() == 0; ++i) std::this_thread::sleep_for(1ms);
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
    // Gave up in time, not waiting for the gate; made the first new connection at once.
    EXPECT_LT(pass.took, 8s);
    if (c.connects < 0) {
      EXPECT_GE(fake->connectsNow(), 2);
    } else {
      EXPECT_EQ(fake->connectsNow(), c.connects);
    }
  }
}

// While the service restarts, a new connection is made at once (the table's cases show it), then
// after a wait that doubles up to its longest; the pass that met the restart gives up only once
// the connection's limit is used up (the next wait would end past it).
TEST(ManagementClient, ReconnectsWithAGrowingWait) {
  constexpr ManagementLimits kLimits{3s, 2s, 150ms, 300ms};
  auto fake = std::make_shared<FakeService>();
  fake->queryCodes = std::vector<uint32_t>(100, kShuttingDown);
  fake->queryCodes.front() = 0;  // the first pass is answered; the restart comes after it
  ManagementClient client(callsOf(fake), kLimits);
  ASSERT_TRUE(runPass(client).result.ok());
  const Pass pass = runPass(client);
  ASSERT_FALSE(pass.result.ok());
  EXPECT_EQ(pass.result.failure.text, kStepText + queryFailureText(kShuttingDown));
  // A connection that has served gets the whole limit again: the waits used and the one that no
  // longer fitted make up at least the limit.
  EXPECT_GE(pass.took, kLimits.connection - kLimits.longestBackoff);
  const std::lock_guard<std::mutex> hold(fake->lock);
  ASSERT_GE(fake->connectTimes.size(), 4u);
  // at[0] is the connection made at start, at[1] the first new one, made at once.
  const auto& at = fake->connectTimes;
  EXPECT_GE(at[2] - at[1], kLimits.backoff);
  EXPECT_GE(at[3] - at[2], kLimits.longestBackoff);
  for (size_t i = 4; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], kLimits.longestBackoff) << "connection " << i;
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
  for (const uint32_t gone : {0x800706BAu, 0x800706BEu, 0x800706BFu, 0x80010108u, 0x80041033u}) {
    EXPECT_TRUE(connectionGone(gone)) << std::hex << gone;
  }
  for (const uint32_t other : {0u, 0x80041010u, 0x80041003u, 0x80041015u, 0x800706BBu, 0x6BAu}) {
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
