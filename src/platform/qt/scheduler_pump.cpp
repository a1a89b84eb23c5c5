// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduler_pump.h"

#include <cmath>
#include <exception>

#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace qtview {

namespace {

// A thread that wakes from a long sleep on a busy machine waits for the running task's slice to
// end, often a millisecond or more; asking for a short slice (a request the kernel honours from
// Linux 6.12 and ignores before) lets it run at once when its deadline comes. The main thread
// is idle nearly always, so the shorter slice costs nothing else. Priority is unchanged.
void AskForShortSlices() {
#if defined(__linux__) && defined(SYS_sched_setattr)
  // The kernel's struct sched_attr, first version; its header clashes with the C library's.
  struct {
    std::uint32_t size, sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime, sched_deadline, sched_period;
  } attr{};
  static_assert(sizeof attr == 48);
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_OTHER;
  attr.sched_nice = getpriority(PRIO_PROCESS, 0);
  attr.sched_runtime = 100000;  // ns, the shortest slice the kernel accepts
  // Refused (another policy, an old kernel): the pump still works, only less promptly.
  [[maybe_unused]] const long refused = syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

}  // namespace

SchedulerPump::SchedulerPump(toolkit::Scheduler& scheduler) : scheduler_(scheduler) {
  AskForShortSlices();
  soon_.setSingleShot(true);
  soon_.setInterval(0);
  QObject::connect(&soon_, &QTimer::timeout, [this] {
    ++wakeUps_;
    Pass();
  });
  // Only a safety net: coarse, so the system may fold it in with other wake-ups.
  heartbeat_.setTimerType(Qt::CoarseTimer);
  heartbeat_.setInterval(static_cast<int>(toolkit::Scheduler::kHeartbeatMicroseconds / 1000));
  QObject::connect(&heartbeat_, &QTimer::timeout, [this] {
    ++wakeUps_;
    Pass();
  });
#if defined(__linux__)
  deadlineFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
#endif
  if (deadlineFd_ >= 0) {
    deadlineNotifier_ = std::make_unique<QSocketNotifier>(deadlineFd_, QSocketNotifier::Read);
    QObject::connect(deadlineNotifier_.get(), &QSocketNotifier::activated, [this] {
#if defined(__linux__)
      std::uint64_t expirations = 0;
      if (read(deadlineFd_, &expirations, sizeof expirations) < 0) return;
#endif
      deadlineArmed_ = false;
      ++wakeUps_;
      Pass();
    });
  } else {
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadlineTimer_, &QTimer::timeout, [this] {
      deadlineArmed_ = false;
      ++wakeUps_;
      Pass();
    });
  }
  if (const int line = scheduler_.Line().Descriptor(); line >= 0) {
    lineNotifier_ = std::make_unique<QSocketNotifier>(line, QSocketNotifier::Read);
    QObject::connect(lineNotifier_.get(), &QSocketNotifier::activated, [this] { OnWake(); });
  }
  scheduler_.SetWakeUp([this] { Plan(); });
  Plan();
}

SchedulerPump::~SchedulerPump() {
  scheduler_.SetWakeUp(nullptr);
  deadlineNotifier_.reset();
#if defined(__linux__)
  if (deadlineFd_ >= 0) close(deadlineFd_);
#endif
}

void SchedulerPump::OnWake() {
  ++wakeUps_;
  scheduler_.Line().Drain();
  Plan();
}

void SchedulerPump::Plan() {
  // The pass replans when it ends.
  if (inPass_) return;
  const toolkit::Scheduler::Wait next = scheduler_.Next();
  double fromNow = 0;
  const bool timed = !next.now && std::isfinite(next.deadline);
  if (timed) fromNow = next.deadline - scheduler_.TheClock().Microseconds();
  if (next.now || (timed && fromNow <= 0)) {
    if (!soon_.isActive()) soon_.start();
    DisarmDeadline();
  } else {
    soon_.stop();
    if (timed) {
      ArmDeadline(fromNow);
    } else {
      DisarmDeadline();
    }
  }
  if (!next.onEvents) {
    heartbeat_.stop();
  } else if (!heartbeat_.isActive()) {
    heartbeat_.start();
  }
}

void SchedulerPump::ArmDeadline(double microsecondsFromNow) {
  deadlineArmed_ = true;
#if defined(__linux__)
  if (deadlineFd_ >= 0) {
    const auto ns = static_cast<long long>(std::ceil(microsecondsFromNow * 1000.0));
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    timerfd_settime(deadlineFd_, 0, &spec, nullptr);
    return;
  }
#endif
  // Whole milliseconds, rounded up: a turn that comes early only costs one more pass.
  deadlineTimer_.start(static_cast<int>(std::ceil(microsecondsFromNow / 1000.0)));
}

void SchedulerPump::DisarmDeadline() {
  if (!deadlineArmed_) return;
  deadlineArmed_ = false;
#if defined(__linux__)
  if (deadlineFd_ >= 0) {
    const itimerspec off{};
    timerfd_settime(deadlineFd_, 0, &off, nullptr);
    // A timer that expired before it was disarmed must not wake the loop for nothing.
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto n = read(deadlineFd_, &expirations, sizeof expirations);
    return;
  }
#endif
  deadlineTimer_.stop();
}

void SchedulerPump::Pass() {
  // A handler that opens a modal loop must not run a pass inside the pass that called it.
  if (inPass_) return;
  inPass_ = true;
  try {
    scheduler_.RunPass();
  } catch (const std::exception& e) {
    // Nothing may escape into Qt's event loop; the run entry itself can throw before it suspends.
    scheduler_.Reporter().Report("Scheduler_Pass", e);
  }
  inPass_ = false;
  ++passes_;
  Plan();
}

}  // namespace qtview
