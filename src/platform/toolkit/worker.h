#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "controls.h"
#include "dictionary.h"

namespace toolkit {

class Clock;
class FailureReporter;
class Scheduler;

// The run of a worker: a coroutine that starts suspended, so Start never runs it inline.
class Task {
 public:
  struct promise_type {
    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
    std::exception_ptr error;
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept;
  ~Task();

  Handle Release() { return std::exchange(handle_, {}); }

 private:
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

// `co_await Yield();` hands the turn back until the scheduler's next pass, after pending GUI events.
struct Yield {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  void await_resume() const noexcept {}
};

// A cooperative worker: its run entry and its interface-update handler both run on the main thread.
class Worker final : public Control {
 public:
  using RunEntry = std::function<Task(Worker&)>;
  using Messages = std::vector<Dictionary>;
  // The list may be absent (nullptr) or empty.
  using UpdateHandler = std::function<void(Worker&, const Messages*)>;

  Worker(std::string name, Scheduler& scheduler);
  ~Worker() override;

  int priority = 5;
  int stackSize = 0;
  std::string debugIdentifier;
  int type = 0;

  void BindRun(RunEntry run) { run_ = std::move(run); }
  void BindUserInterfaceUpdate(UpdateHandler handler) { update_ = std::move(handler); }

  // Schedules the run entry for the next pass. A worker still running is restarted: the old run
  // is abandoned at its yield point and the entry begins afresh.
  void Start();
  // Ends the worker. Called from its own run as the last step, the run ends when it returns.
  void Stop();
  // Folds the pairs into one dictionary and queues it; the main thread delivers it on a later pass.
  void AddUserInterfaceUpdate(const std::vector<Pair>& pairs);

  bool IsRunning() const { return startPending_ || static_cast<bool>(frame_); }
  std::size_t PendingMessages() const;

 private:
  friend class Scheduler;
  void Abandon();
  Scheduler& scheduler_;
  RunEntry run_;
  UpdateHandler update_;
  Task::Handle frame_;
  bool startPending_ = false;
  bool stopRequested_ = false;
  mutable std::mutex queueLock_;
  Messages queue_;
};

// Runs every live worker one turn per pass, then delivers their queued messages oldest first.
// The view calls RunPass about once a millisecond while Active(), and not at all otherwise.
class Scheduler {
 public:
  Scheduler(Clock& clock, FailureReporter& reporter);

  Clock& TheClock() { return clock_; }
  FailureReporter& Reporter() { return reporter_; }

  void RunPass();
  bool Active() const;
  // Told whenever Active() may have turned true (a start or a post), so the view can arm its timer.
  void SetWakeUp(std::function<void()> wakeUp) { wakeUp_ = std::move(wakeUp); }
  // Runs passes until nothing is alive or queued, advancing time by `step` before each pass
  // through the given callback; for tests and offline runs. Returns the number of passes.
  std::size_t RunUntilIdle(const std::function<void()>& beforeEachPass, std::size_t maxPasses);

 private:
  friend class Worker;
  void Add(Worker& worker);
  void Remove(Worker& worker);
  void WakeUp();
  void Deliver(Worker& worker);

  Clock& clock_;
  FailureReporter& reporter_;
  std::vector<Worker*> workers_;
  Worker* current_ = nullptr;
  std::function<void()> wakeUp_;
};

}  // namespace toolkit
