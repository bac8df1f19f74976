#include "windows/deadline_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds every job that passes it until opened: a service that hangs. It opens by itself after a
// long while so that a worker which wrongly waits for the job fails the test instead of hanging it.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;
  int left = 0;

  void pass() {
    std::unique_lock<std::mutex> hold(lock);
    ++entered;
    changed.wait_for(hold, 20s, [this] { return open; });
    ++left;
    changed.notify_all();
  }
  void release() {
    const std::lock_guard<std::mutex> hold(lock);
    open = true;
    changed.notify_all();
  }
  bool waitLeft(int count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, 20s, [&] { return left >= count; });
  }
  int leftNow() {
    const std::lock_guard<std::mutex> hold(lock);
    return left;
  }
};

// Threads of this process, where the system lists them (not under Wine); -1 elsewhere.
int threadCount() {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/self/task", error);
  if (error) return -1;
  int count = 0;
  for (const auto& entry : tasks) {
    (void)entry;
    ++count;
  }
  return count;
}

// Answers come back to their own caller, every job runs on the same one thread (the one that keeps
// the job's state), and many calls add no thread (a thread that an earlier test left may end
// meanwhile, so the count may only fall).
TEST(DeadlineWorker, AnswersEachCallOnOneThread) {
  DeadlineWorker worker(2s);
  const int threadsBefore = threadCount();
  std::thread::id jobThread;
  bool sameThread = true;
  for (int i = 0; i < 2000; ++i) {
    const auto answer = worker.call([i, &jobThread, &sameThread] {
      if (jobThread == std::thread::id()) jobThread = std::this_thread::get_id();
      sameThread = sameThread && jobThread == std::this_thread::get_id();
      return std::to_string(i);
    });
    ASSERT_TRUE(answer.has_value()) << "call " << i;
    ASSERT_EQ(*answer, std::to_string(i));
  }
  EXPECT_TRUE(sameThread);
  EXPECT_NE(jobThread, std::this_thread::get_id());
  EXPECT_LE(threadCount(), threadsBefore);
}

// Callers on several threads each get their own answers.
TEST(DeadlineWorker, CallersOnSeveralThreads) {
  DeadlineWorker worker(5s);
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([&worker, &wrong, c] {
      for (int i = 0; i < 300; ++i) {
        const int mine = c * 1000 + i;
        const auto answer = worker.call([mine] { return mine; });
        if (!answer || *answer != mine) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A job that hangs costs its caller the limit, not the hang; calls made while it still hangs fail
// at once and are dropped, not queued; once it ends, calls are answered again.
TEST(DeadlineWorker, HungJobFailsInTimeAndLaterCallsFailAtOnce) {
  constexpr auto limit = 200ms;
  DeadlineWorker worker(limit);
  const auto gate = std::make_shared<Gate>();

  const auto start = Clock::now();
  const auto hung = worker.call([gate] {
    gate->pass();
    return 1;
  });
  const auto waited = Clock::now() - start;
  EXPECT_FALSE(hung.has_value());
  EXPECT_GE(waited, limit);
  EXPECT_EQ(gate->leftNow(), 0) << "the call waited for the hung job";

  std::atomic<int> ranMeanwhile{0};
  for (int i = 0; i < 1000; ++i) {
    const auto callStart = Clock::now();
    const auto later = worker.call([&ranMeanwhile] { return ++ranMeanwhile; });
    ASSERT_FALSE(later.has_value());
    ASSERT_LT(Clock::now() - callStart, limit) << "call " << i << " waited behind the hung job";
  }

  gate->release();
  ASSERT_TRUE(gate->waitLeft(1));
  std::optional<int> recovered;
  for (int attempt = 0; attempt < 200 && !recovered; ++attempt) {
    recovered = worker.call([] { return 7; });
    if (!recovered) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(recovered, 7);
  EXPECT_EQ(ranMeanwhile.load(), 0);
}

// A job of several calls gives each the whole limit (Lap::next); when a later one hangs, the reply
// counts the laps begun, and what the job wrote before them is there to read.
TEST(DeadlineWorker, EachLapHasTheLimit) {
  constexpr auto limit = 2s;
  DeadlineWorker worker(limit);
  const auto calls = [limit](DeadlineWorker::Lap& lap) {
    std::this_thread::sleep_for(limit * 3 / 5);
    lap.next();
    std::this_thread::sleep_for(limit * 3 / 5);
    return 2;
  };
  const auto slow = worker.call(calls, DeadlineWorker::Clock::now());
  EXPECT_TRUE(slow.handed);
  EXPECT_EQ(slow.answer, 2) << "the second call was held to what the first left of the limit";
  EXPECT_EQ(slow.laps, 1u);

  const auto gate = std::make_shared<Gate>();
  const auto first = std::make_shared<std::string>();
  const auto hung = worker.call(
      [gate, first](DeadlineWorker::Lap& lap) {
        *first = "first call's answer";
        lap.next();
        gate->pass();
        return 2;
      },
      DeadlineWorker::Clock::now());
  EXPECT_TRUE(hung.handed);
  EXPECT_FALSE(hung.answer.has_value());
  ASSERT_EQ(hung.laps, 1u);
  EXPECT_EQ(*first, "first call's answer");
  gate->release();
  EXPECT_TRUE(gate->waitLeft(1));
}

// Ending the worker while a job hangs neither waits for the job nor breaks it.
TEST(DeadlineWorker, EndsWithoutWaitingForAHungJob) {
  const auto gate = std::make_shared<Gate>();
  {
    DeadlineWorker worker(50ms);
    EXPECT_FALSE(worker
                     .call([gate] {
                       gate->pass();
                       return std::string("late");
                     })
                     .has_value());
  }
  EXPECT_EQ(gate->leftNow(), 0) << "ending the worker waited for the hung job";
  gate->release();
  EXPECT_TRUE(gate->waitLeft(1));
}

}  // namespace
