#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

// Runs jobs one at a time on one thread of its own and waits for each only up to a fixed limit, so
// that a job stuck in a service that hangs costs its caller the limit and never more. Whatever a
// job keeps between calls stays on that one thread.
//
// A job that misses its limit keeps the thread until it ends by itself; until then every further
// call fails at once rather than queueing behind it, so calls made meanwhile neither wait nor pile
// up. Once the stuck job ends, calls are answered again.
class DeadlineWorker {
 public:
  explicit DeadlineWorker(std::chrono::steady_clock::duration limit)
      : limit_(limit), state_(std::make_shared<State>()) {
    // The thread shares the state rather than borrowing it: it may outlive this object.
    thread_ = std::thread([state = state_] { serve(*state); });
  }

  // Joins an idle thread; a thread stuck in a job is left to end by itself.
  ~DeadlineWorker() {
    bool stuck = false;
    {
      const std::lock_guard<std::mutex> hold(state_->lock);
      state_->stop = true;
      stuck = state_->busy;
    }
    state_->changed.notify_all();
    if (stuck) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  DeadlineWorker(const DeadlineWorker&) = delete;
  DeadlineWorker& operator=(const DeadlineWorker&) = delete;

  // The job's answer, or nothing when it has not answered within the limit (or the thread is still
  // held by an earlier job that did not). The job must not throw.
  template <typename Job>
  std::optional<std::invoke_result_t<Job&>> call(Job job) {
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    return hand(std::move(job), deadline, [deadline] { return deadline; }).answer;
  }

  // What a call with a later start got: the job's answer, or why there is none.
  template <typename Answer>
  struct Reply {
    std::optional<Answer> answer;
    // The job was handed over, so a missing answer is a job past its limit; otherwise the thread
    // was not free by then (a posted job still running, or a job stuck past its limit).
    bool handed = false;
  };

  // Waits for the thread until `freeBy` at most, then gives the job the limit from the moment it is
  // handed over: a job posted earlier (a slow start) delays the call without eating its limit.
  template <typename Job>
  Reply<std::invoke_result_t<Job&>> call(Job job, std::chrono::steady_clock::time_point freeBy) {
    return hand(std::move(job), freeBy,
                [this] { return std::chrono::steady_clock::now() + limit_; });
  }

  // Hands a job over without waiting for it (its limit is the one a later call waits with); false
  // when the thread is not free.
  template <typename Job>
  bool post(Job job) {
    const std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->busy) return false;
    state_->job = std::move(job);
    state_->busy = true;
    ++state_->handed;
    state_->changed.notify_all();
    return true;
  }

 private:
  template <typename Job, typename DeadlineFrom>
  Reply<std::invoke_result_t<Job&>> hand(Job job, std::chrono::steady_clock::time_point freeBy,
                                         DeadlineFrom deadlineFrom) {
    using Answer = std::invoke_result_t<Job&>;
    // Written by the thread and read here only once `finished` shows it complete; shared because
    // a job that is given up on still writes it later.
    auto answer = std::make_shared<std::optional<Answer>>();
    State& state = *state_;
    std::unique_lock<std::mutex> hold(state.lock);
    const auto vacant = [&state] { return !state.busy || state.stuck; };
    if (!state.changed.wait_until(hold, freeBy, vacant) || state.stuck) return {};
    state.job = [job = std::move(job), answer]() mutable { answer->emplace(job()); };
    state.busy = true;
    const uint64_t ticket = ++state.handed;
    state.changed.notify_all();
    const auto done = [&state, ticket] { return state.finished >= ticket; };
    if (state.changed.wait_until(hold, deadlineFrom(), done)) return {std::move(*answer), true};
    state.stuck = true;
    return {std::nullopt, true};
  }

  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> job;  // the job handed over and not yet taken
    bool busy = false;          // a job is handed over or running
    bool stuck = false;         // that job has outlived its caller's limit
    bool stop = false;
    uint64_t handed = 0;
    uint64_t finished = 0;
  };

  static void serve(State& state) {
    std::unique_lock<std::mutex> hold(state.lock);
    for (;;) {
      state.changed.wait(hold, [&state] { return state.stop || state.job; });
      if (state.stop) return;
      std::function<void()> job = std::move(state.job);
      state.job = nullptr;
      hold.unlock();
      job();
      // What the job captured is released here, on this thread, before the caller hears of it.
      job = nullptr;
      hold.lock();
      ++state.finished;
      state.busy = false;
      state.stuck = false;
      state.changed.notify_all();
    }
  }

  std::chrono::steady_clock::duration limit_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};
