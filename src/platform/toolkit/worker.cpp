// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "clock.h"
#include "failure.h"

namespace toolkit {

// Destroys any frame held here before taking the other's, and leaves `other` empty so its
// destructor destroys nothing. A self-move changes nothing.
Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_.destroy();
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

// A Task destroys its frame unless Release has handed the frame on.
Task::~Task() {
  if (handle_) handle_.destroy();
}

// Registering in the constructor and removing in the destructor keep the scheduler's list to live
// workers.
Worker::Worker(std::string name, Scheduler& scheduler)
    : Control(std::move(name), ControlKind::Worker), scheduler_(scheduler) {
  scheduler_.Add(*this);
}

Worker::~Worker() {
  Abandon();
  scheduler_.Remove(*this);
}

// After this, frame_ is empty, so RunStartedAt and HintedWake give NaN.
void Worker::Abandon() {
  if (frame_) {
    frame_.destroy();
    frame_ = {};
  }
}

// From outside, the old frame is destroyed at once. From inside its own run, RunPass ends the
// frame after resume returns. Either way startPending_ makes the next pass create a fresh run.
void Worker::Start() {
  if (scheduler_.current_ == this) {
    // Restarting itself from inside its own run: the frame is executing, so it is replaced
    // when it next suspends or ends.
    stopRequested_ = true;
  } else {
    Abandon();
    stopRequested_ = false;
  }
  startPending_ = true;
  scheduler_.WakeUp();
}

// Clearing startPending_ cancels a Start that has not yet been taken up by a pass. From inside its
// own run, the frame ends once it suspends.
void Worker::Stop() {
  startPending_ = false;
  if (scheduler_.current_ == this) {
    stopRequested_ = true;
  } else {
    Abandon();
    scheduler_.WakeUp();
  }
}

// The clock's microseconds when the current run began, or NaN when no run is alive.
double Worker::RunStartedAt() const {
  return frame_ ? startedAt_ : std::numeric_limits<double>::quiet_NaN();
}

// The promise's wake value, which may be wake::kNextPass or wake::kOnEvent rather than a time.
double Worker::HintedWake() const {
  return frame_ ? frame_.promise().wakeAt : std::numeric_limits<double>::quiet_NaN();
}

// Queued here and handed to the update handler by Deliver at the end of the next pass.
void Worker::AddUserInterfaceUpdate(const std::vector<Pair>& pairs) {
  assert(scheduler_.OnMainThread() && "messages are posted on the main thread");
  queue_.emplace_back(pairs);
  scheduler_.WakeUp();
}

Scheduler::Scheduler(Clock& clock, FailureReporter& reporter) : clock_(clock), reporter_(reporter) {}

void Scheduler::Add(Worker& worker) { workers_.push_back(&worker); }

// Removes every occurrence of the worker.
void Scheduler::Remove(Worker& worker) {
  workers_.erase(std::remove(workers_.begin(), workers_.end(), &worker), workers_.end());
}

// Does nothing when no wake-up callback is set.
void Scheduler::WakeUp() {
  if (wakeUp_) wakeUp_();
}

// RunUntilIdle loops while this is true: some worker reports running or has messages waiting.
bool Scheduler::Active() const {
  return std::any_of(workers_.begin(), workers_.end(),
                     [](const Worker* w) { return w->IsRunning() || w->PendingMessages() > 0; });
}

// A pending start, queued messages or kNextPass makes the next pass due now. kOnEvent waits for
// events, and is due now only when a notice is pending. Any other wake value competes for the
// earliest deadline.
Scheduler::Wait Scheduler::Next() const {
  Wait next;
  // Combines the main thread's notice flag with the one set from other threads.
  const bool noticed = noticed_ || noticedElsewhere_.load(std::memory_order_acquire);
  for (const Worker* w : workers_) {
    if (w->startPending_ || !w->queue_.empty()) {
      next.now = true;
    } else if (w->frame_) {
      const double wakeAt = w->frame_.promise().wakeAt;
      if (wakeAt == wake::kNextPass) {
        next.now = true;
      } else if (wakeAt == wake::kOnEvent) {
        next.onEvents = true;
        next.now = next.now || noticed;
      } else {
        next.deadline = std::min(next.deadline, wakeAt);
      }
    }
  }
  return next;
}

// The flag is cleared by the next RunPass, whose turns see this notice.
void Scheduler::Notice() {
  noticed_ = true;
  WakeUp();
}

void Scheduler::NoticeFromAnyThread() noexcept {
  // One signal stands for every notice until the next pass takes them all in.
  if (!noticedElsewhere_.exchange(true, std::memory_order_acq_rel)) line_.Signal();
}

// The Observed guard calls BeforePass on entry and AfterPass when the pass leaves, even by an
// exception.
void Scheduler::RunPass() {
  struct Observed {
    PassObserver* observer;
    explicit Observed(PassObserver* o) : observer(o) {
      if (observer) observer->BeforePass();
    }
    ~Observed() {
      if (observer) observer->AfterPass();
    }
  } observed(passObserver_);
  // Every notice so far is seen by this pass's turns; a later one signals again.
  noticed_ = false;
  noticedElsewhere_.store(false, std::memory_order_release);
  // Workers started during this pass wait for the next one; the snapshot keeps the order stable.
  const std::vector<Worker*> workers = workers_;
  // The due list is fixed before any worker is resumed.
  std::vector<Worker*> due;
  for (Worker* w : workers) {
    if (w->startPending_ || w->frame_) due.push_back(w);
  }
  for (Worker* w : due) {
    // Both flags are cleared first. A worker without run_, or whose run_ yields no frame, is
    // skipped. startedAt_ is read before run_ is called.
    if (w->startPending_) {
      w->startPending_ = false;
      w->stopRequested_ = false;
      if (!w->run_) continue;
      w->startedAt_ = clock_.Microseconds();
      Task task = w->run_(*w);
      w->frame_ = task.Release();
      if (!w->frame_) continue;
    }
    if (!w->frame_) continue;  // stopped from outside by an earlier worker in this pass
    // current_ marks the running worker, so a Start or Stop it calls on itself is deferred rather
    // than destroying the executing frame.
    current_ = w;
    w->frame_.resume();
    current_ = nullptr;
    // The error is copied out before Abandon destroys the promise that holds it, then reported as
    // "<name>_Run".
    const bool ended = w->frame_.done() || w->stopRequested_;
    if (ended) {
      std::exception_ptr error = w->frame_.promise().error;
      w->Abandon();
      w->stopRequested_ = false;
      if (error) reporter_.Report(w->Name() + "_Run", error);
    }
  }
  // Delivery comes after every resume, and covers every worker in the snapshot, due or not.
  for (Worker* w : workers) Deliver(*w);
}

// The queue is swapped out first, so messages posted during the update wait for the next pass.
// Without an update handler the taken messages are dropped; a failing handler is reported as
// "<name>_UserInterfaceUpdate".
void Scheduler::Deliver(Worker& worker) {
  if (worker.queue_.empty()) return;
  Worker::Messages messages;
  messages.swap(worker.queue_);
  if (!worker.update_) return;
  Guard(reporter_, worker.Name() + "_UserInterfaceUpdate",
        [&] { worker.update_(worker, &messages); });
}

// Drives passes for a test. With a virtual clock, when nothing is due now, the clock jumps to the
// earliest deadline. Returns the number of passes run, at most maxPasses.
std::size_t Scheduler::RunUntilIdle(VirtualClock* clock, std::size_t maxPasses) {
  std::size_t passes = 0;
  while (Active() && passes < maxPasses) {
    if (clock != nullptr) {
      const Wait next = Next();
      if (!next.now) {
        double wakeAt = next.deadline;
        // A worker waiting on events caps the jump at one heartbeat past the current time.
        if (next.onEvents) wakeAt = std::min(wakeAt, clock->Microseconds() + kHeartbeatMicroseconds);
        // A deadline already reached (by a rounding of t0 + T) still needs time to move on.
        clock->Set(std::max(wakeAt, std::nextafter(clock->Microseconds(), wake::kOnEvent)));
      }
    }
    RunPass();
    ++passes;
  }
  return passes;
}

}  // namespace toolkit
