#include "worker.h"

#include <algorithm>

#include "failure.h"

namespace toolkit {

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_.destroy();
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

Task::~Task() {
  if (handle_) handle_.destroy();
}

Worker::Worker(std::string name, Scheduler& scheduler)
    : Control(std::move(name), ControlKind::Worker), scheduler_(scheduler) {
  scheduler_.Add(*this);
}

Worker::~Worker() {
  Abandon();
  scheduler_.Remove(*this);
}

void Worker::Abandon() {
  if (frame_) {
    frame_.destroy();
    frame_ = {};
  }
}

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

void Worker::Stop() {
  startPending_ = false;
  if (scheduler_.current_ == this) {
    stopRequested_ = true;
  } else {
    Abandon();
  }
}

void Worker::AddUserInterfaceUpdate(const std::vector<Pair>& pairs) {
  {
    std::lock_guard lock(queueLock_);
    queue_.emplace_back(pairs);
  }
  scheduler_.WakeUp();
}

std::size_t Worker::PendingMessages() const {
  std::lock_guard lock(queueLock_);
  return queue_.size();
}

Scheduler::Scheduler(Clock& clock, FailureReporter& reporter) : clock_(clock), reporter_(reporter) {}

void Scheduler::Add(Worker& worker) { workers_.push_back(&worker); }

void Scheduler::Remove(Worker& worker) {
  workers_.erase(std::remove(workers_.begin(), workers_.end(), &worker), workers_.end());
}

void Scheduler::WakeUp() {
  if (wakeUp_) wakeUp_();
}

bool Scheduler::Active() const {
  return std::any_of(workers_.begin(), workers_.end(),
                     [](const Worker* w) { return w->IsRunning() || w->PendingMessages() > 0; });
}

void Scheduler::RunPass() {
  // Workers started during this pass wait for the next one; the snapshot keeps the order stable.
  const std::vector<Worker*> workers = workers_;
  std::vector<Worker*> due;
  for (Worker* w : workers) {
    if (w->startPending_ || w->frame_) due.push_back(w);
  }
  for (Worker* w : due) {
    if (w->startPending_) {
      w->startPending_ = false;
      w->stopRequested_ = false;
      if (!w->run_) continue;
      Task task = w->run_(*w);
      w->frame_ = task.Release();
      if (!w->frame_) continue;
    }
    if (!w->frame_) continue;  // stopped from outside by an earlier worker in this pass
    current_ = w;
    w->frame_.resume();
    current_ = nullptr;
    const bool ended = w->frame_.done() || w->stopRequested_;
    if (ended) {
      std::exception_ptr error = w->frame_.promise().error;
      w->Abandon();
      w->stopRequested_ = false;
      if (error) reporter_.Report(w->Name() + "_Run", error);
    }
  }
  for (Worker* w : workers) Deliver(*w);
}

void Scheduler::Deliver(Worker& worker) {
  Worker::Messages messages;
  {
    std::lock_guard lock(worker.queueLock_);
    if (worker.queue_.empty()) return;
    messages.swap(worker.queue_);
  }
  if (!worker.update_) return;
  Guard(reporter_, worker.Name() + "_UserInterfaceUpdate",
        [&] { worker.update_(worker, &messages); });
}

std::size_t Scheduler::RunUntilIdle(const std::function<void()>& beforeEachPass,
                                    std::size_t maxPasses) {
  std::size_t passes = 0;
  while (Active() && passes < maxPasses) {
    if (beforeEachPass) beforeEachPass();
    RunPass();
    ++passes;
  }
  return passes;
}

}  // namespace toolkit
