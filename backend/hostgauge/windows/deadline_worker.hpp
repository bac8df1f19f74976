#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "wait_word.hpp"

// Runs jobs one at a time on one thread of its own and waits for each only up to a fixed limit, so
// that a job stuck in a service that hangs costs its caller the limit and never more. Whatever a
// job keeps between calls stays on that one thread.
//
// A job that misses its limit keeps the thread until it ends by itself; until then every further
// call fails at once rather than queueing behind it, so calls made meanwhile neither wait nor pile
// up. Once the stuck job ends, calls are answered again.
//
// The thread and its callers meet on two words and sleep on them (wait_word.hpp), with no lock:
// a call costs one wake of the thread and one of its caller, and on Windows neither goes through a
// kernel object (mingw-w64's condition variables are semaphores and events, each wait and wake a
// system call, and under Wine a call to its server).
class DeadlineWorker {
  struct State;

 public:
  using Clock = std::chrono::steady_clock;

  explicit DeadlineWorker(Clock::duration limit)
      : limit_(limit), state_(std::make_shared<State>()) {
    // The thread shares the state rather than borrowing it: it may outlive this object.
    thread_ = std::thread([state = state_] { serve(*state); });
  }

  // Joins an idle thread; a thread stuck in a job, or with a job handed over, is left to end by
  // itself.
  ~DeadlineWorker() {
    const bool running = (state_->run.load() & kStatus) != kIdle;
    state_->stop.store(true);
    state_->handed.fetch_add(1);
    wakeWord(state_->handed);
    if (running) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  DeadlineWorker(const DeadlineWorker&) = delete;
  DeadlineWorker& operator=(const DeadlineWorker&) = delete;

  // Handed to a job that makes several calls in a row, each with the whole limit of its own.
  class Lap {
   public:
    // The limit starts again now. What the job wrote before this is complete for the caller once
    // its reply counts the lap, even when the job then misses the limit.
    void next() {
      state_.lapStart.store(Clock::now().time_since_epoch().count());
      state_.laps.fetch_add(1);
    }

   private:
    friend class DeadlineWorker;
    explicit Lap(State& state) : state_(state) {}
    State& state_;
  };

  // The job's answer, or nothing when it has not answered within the limit (or the thread is still
  // held by an earlier job that did not). The job must not throw.
  template <typename Job>
  auto call(Job job) {
    const auto start = Clock::now();
    return hand(std::move(job), start + limit_, start).answer;
  }

  // What a call with a later start got: the job's answer, or why there is none.
  template <typename Answer>
  struct Reply {
    std::optional<Answer> answer;
    // The job was handed over, so a missing answer is a job past its limit; otherwise the thread
    // was not free by then (a posted job still running, or a job stuck past its limit).
    bool handed = false;
    // The laps the job had begun after the first (Lap::next) when the reply was made.
    uint32_t laps = 0;
  };

  // Waits for the thread until `freeBy` at most, then gives the job the limit from the moment it is
  // handed over (and again from each Lap::next): a job posted earlier (a slow start) delays the
  // call without eating its limit. A job may take a Lap& to say where a new call begins.
  template <typename Job>
  auto call(Job job, Clock::time_point freeBy) {
    return hand(std::move(job), freeBy, std::nullopt);
  }

  // Hands a job over without waiting for it (its limit is the one a later call waits with); false
  // when the thread is not free.
  template <typename Job>
  bool post(Job job) {
    uint32_t seen = state_->run.load();
    if ((seen & kStatus) != kIdle || !state_->run.compare_exchange_strong(seen, nextBusy(seen))) {
      return false;
    }
    start(std::function<void()>(std::move(job)), Clock::now());
    return true;
  }

 private:
  // What the thread is doing, in the low bits of `run`; the rest counts the jobs handed over.
  static constexpr uint32_t kStatus = 3;
  static constexpr uint32_t kIdle = 0;   // the last job handed over has ended
  static constexpr uint32_t kBusy = 1;   // a job is handed over or running
  static constexpr uint32_t kStuck = 2;  // that job has outlived its caller's limit
  static constexpr uint32_t nextBusy(uint32_t idle) { return idle + kStatus + 1 + kBusy; }

  struct State {
    std::atomic<uint32_t> run{0};  // the status and job count above; callers sleep on it
    // Moves when `job` is filled, or to stop; the thread sleeps on it.
    std::atomic<uint32_t> handed{0};
    std::atomic<bool> stop{false};
    std::atomic<Clock::rep> lapStart{0};  // when the job's current limit began
    std::atomic<uint32_t> laps{0};
    // Filled by the caller that set kBusy, before `handed` moves; emptied by the thread before
    // kIdle: never touched by both at once.
    std::function<void()> job;
  };

  // Sleeps on `word` while it holds `seen`, until `deadline` at most; false once it has passed.
  static bool sleepUntil(std::atomic<uint32_t>& word, uint32_t seen, Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    waitWord(word, seen, std::chrono::ceil<std::chrono::milliseconds>(left));
    return true;
  }

  void start(std::function<void()> job, Clock::time_point limitFrom) {
    State& state = *state_;
    state.job = std::move(job);
    state.laps.store(0);
    state.lapStart.store(limitFrom.time_since_epoch().count());
    state.handed.fetch_add(1);
    wakeWord(state.handed);
  }

  template <typename Job>
  static auto answerOf(Job& job, Lap& lap) {
    if constexpr (std::is_invocable_v<Job&, Lap&>) {
      return job(lap);
    } else {
      return job();
    }
  }

  // `limitFrom`: when the job's limit begins, if not when it is handed over.
  template <typename Job>
  auto hand(Job job, Clock::time_point freeBy, std::optional<Clock::time_point> limitFrom) {
    using Answer = decltype(answerOf(job, std::declval<Lap&>()));
    State& state = *state_;
    Reply<Answer> reply;
    // Take the thread: wait while another job runs, give up at once on a stuck one.
    uint32_t seen = state.run.load();
    for (;;) {
      if ((seen & kStatus) == kStuck) return reply;
      if ((seen & kStatus) == kIdle) {
        if (state.run.compare_exchange_weak(seen, nextBusy(seen))) break;
        continue;
      }
      if (!sleepUntil(state.run, seen, freeBy)) return reply;
      seen = state.run.load();
    }
    const uint32_t busy = nextBusy(seen);
    // Written by the thread and read here only once `run` shows the job ended; shared because a
    // job that is given up on still writes it later.
    auto answer = std::make_shared<std::optional<Answer>>();
    start(
        [job = std::move(job), answer, &state]() mutable {
          Lap lap(state);
          answer->emplace(answerOf(job, lap));
        },
        limitFrom.value_or(Clock::now()));
    reply.handed = true;
    for (;;) {
      seen = state.run.load();
      if (seen != busy) break;
      const Clock::time_point deadline{Clock::duration(state.lapStart.load())};
      if (!sleepUntil(state.run, seen, deadline + limit_)) {
        // Past the limit, unless it ended just now or began a new lap meanwhile.
        if (Clock::now() < Clock::time_point{Clock::duration(state.lapStart.load())} + limit_) {
          continue;
        }
        if (state.run.compare_exchange_strong(seen, seen - kBusy + kStuck)) {
          reply.laps = state.laps.load();
          return reply;
        }
        break;
      }
    }
    reply.answer = std::move(*answer);
    reply.laps = state.laps.load();
    return reply;
  }

  static void serve(State& state) {
    uint32_t taken = 0;
    for (;;) {
      const uint32_t handed = state.handed.load();
      if (state.stop.load()) return;
      if (handed == taken) {
        waitWord(state.handed, taken, std::chrono::milliseconds(-1));
        continue;
      }
      taken = handed;
      std::function<void()> job = std::move(state.job);
      state.job = nullptr;
      job();
      // What the job captured is released here, on this thread, before the caller hears of it.
      job = nullptr;
      state.run.fetch_and(~kStatus);
      wakeWord(state.run);
    }
  }

  Clock::duration limit_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};
