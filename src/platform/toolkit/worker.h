// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Cooperative workers and the scheduler that runs them on the main thread.
//
//   worker.BindRun([&clock](Worker& self) -> Task {
//     const double t0 = clock.Microseconds();
//     while (clock.Microseconds() - t0 < 510000.0) {
//       co_await Yield::Until(t0 + 510000.0);  // nothing can change before then
//     }
//     self.AddUserInterfaceUpdate({{"stopButton", true}});
//     self.Stop();
//   });
//   worker.BindUserInterfaceUpdate([](Worker&, const Worker::Messages* m) { /* controls */ });
//   worker.Start();  // runs on a later pass, never inside Start
//
// The scheduler owns the coroutine frame from the moment it takes it from the Task (Release) and
// destroys it when the run returns, stops, is restarted or its worker goes. An exception that
// leaves a run ends the worker and reaches the failure path as "<Name>_Run" (e.g.
// "Thread3_Run"); one that leaves an interface-update handler as "<Name>_UserInterfaceUpdate".

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "controls.h"
#include "dictionary.h"
#include "wake_line.h"

namespace toolkit {

class Clock;
class VirtualClock;
class FailureReporter;
class Scheduler;

// When a yielding worker wants its next turn, on the scheduler's clock: next pass, a deadline, or
// the next event.
namespace wake {
constexpr double kNextPass = -std::numeric_limits<double>::infinity();
constexpr double kOnEvent = std::numeric_limits<double>::infinity();
}  // namespace wake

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
    double wakeAt = wake::kNextPass;  // the hint of the last yield
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept;
  ~Task();

  // Hands the frame to the caller, who must destroy it.
  Handle Release() { return std::exchange(handle_, {}); }

 private:
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

// `co_await Yield();` hands the turn back until the scheduler's next pass, after pending GUI
// events. A hint lets the scheduler sleep until the turn can see something new; it is a promise
// about what the turn reads, and the turn may still come earlier (any pass runs every worker).
class Yield {
 public:
  Yield() = default;
  // Nothing the turn reads changes before `microseconds` on the scheduler's clock.
  static Yield Until(double microseconds) { return Yield(microseconds); }
  // Nothing the turn reads changes until an event: a sound reaching its end, a press, a start or
  // stop, a message. A slow heartbeat covers an event that goes unnoticed.
  static Yield UntilEvent() { return Yield(wake::kOnEvent); }

  bool await_ready() const noexcept { return false; }
  void await_suspend(Task::Handle frame) const noexcept { frame.promise().wakeAt = wakeAt_; }
  void await_resume() const noexcept {}

 private:
  explicit Yield(double wakeAt) : wakeAt_(wakeAt) {}
  double wakeAt_ = wake::kNextPass;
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

  // The window's declared settings of a worker, kept as declared; the scheduler reads none of them.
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
  // Folds the pairs into one dictionary and queues it; a later pass delivers it. Main thread
  // only, like every run: the queue has no lock because nothing else can reach it.
  void AddUserInterfaceUpdate(const std::vector<Pair>& pairs);

  bool IsRunning() const { return startPending_ || static_cast<bool>(frame_); }
  std::size_t PendingMessages() const { return queue_.size(); }
  // For a view that draws a wait: when the current run began on the scheduler's clock (the pass
  // that first resumed it), and the hint of its last yield (a time on that clock, or one of the
  // wake:: values). Both are NaN until the run has begun and once it has ended.
  double RunStartedAt() const;
  double HintedWake() const;

 private:
  friend class Scheduler;
  void Abandon();
  Scheduler& scheduler_;
  RunEntry run_;
  UpdateHandler update_;
  Task::Handle frame_;
  bool startPending_ = false;
  bool stopRequested_ = false;
  double startedAt_ = 0;
  Messages queue_;
};

// Told around every pass, so the commands a pass gives can be kept together.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  virtual void BeforePass() = 0;
  // Also after a pass that threw.
  virtual void AfterPass() = 0;
};

// Runs every live worker one turn per pass, then delivers their queued messages oldest first.
// The view runs a pass when Next() says one is due and not otherwise; everything but
// NoticeFromAnyThread belongs to the main thread.
class Scheduler {
 public:
  // A worker waiting on events still gets a pass this often, so a lost notice costs no more.
  static constexpr double kHeartbeatMicroseconds = 50000.0;

  // When the next pass is due.
  struct Wait {
    bool now = false;                  // at once: a start, a message, a plain yield, an event
    double deadline = wake::kOnEvent;  // otherwise at this time on the clock, if finite
    bool onEvents = false;             // some worker waits on an event: keep the heartbeat
  };

  Scheduler(Clock& clock, FailureReporter& reporter);

  Clock& TheClock() { return clock_; }
  FailureReporter& Reporter() { return reporter_; }

  void RunPass();
  // A worker is alive or a message is queued.
  bool Active() const;
  Wait Next() const;
  // Told on the main thread whenever Next() may have changed (a start, a stop, a post, a notice),
  // so the view can re-arm its timers; after a pass the view asks Next() itself.
  void SetWakeUp(std::function<void()> wakeUp) { wakeUp_ = std::move(wakeUp); }
  // One observer, or none.
  void SetPassObserver(PassObserver* observer) { passObserver_ = observer; }

  // Something a waiting worker may see has changed on the main thread (a press).
  void Notice();
  // The same from any thread, the audio thread included: lock-free, no allocation. The wake
  // line's descriptor turns readable, and the view drains it and asks Next().
  void NoticeFromAnyThread() noexcept;
  const WakeLine& Line() const { return line_; }

  // Runs passes until nothing is alive or queued, for tests and offline runs. With a virtual
  // clock, time jumps before each pass to when the view would wake: the earliest deadline, or one
  // heartbeat for workers waiting on events. Returns the number of passes.
  std::size_t RunUntilIdle(VirtualClock* clock, std::size_t maxPasses);

 private:
  friend class Worker;
  void Add(Worker& worker);
  void Remove(Worker& worker);
  void WakeUp();
  void Deliver(Worker& worker);
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  Clock& clock_;
  FailureReporter& reporter_;
  std::vector<Worker*> workers_;
  Worker* current_ = nullptr;
  std::function<void()> wakeUp_;
  PassObserver* passObserver_ = nullptr;
  std::thread::id mainThread_ = std::this_thread::get_id();
  bool noticed_ = false;
  std::atomic<bool> noticedElsewhere_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  WakeLine line_;
};

}  // namespace toolkit
