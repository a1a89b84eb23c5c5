// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduler_pump.h"

#include <algorithm>
#include <cmath>

#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"

namespace web {

SchedulerPump::SchedulerPump(toolkit::Scheduler& scheduler, Timers timers)
    : scheduler_(scheduler), timers_(std::move(timers)) {
  // Starts, stops and notices from the scheduler replan through this callback. The destructor
  // clears it so the scheduler stops calling a destroyed pump.
  scheduler_.SetWakeUp([this] { Plan(); });
  Plan();
}

SchedulerPump::~SchedulerPump() {
  scheduler_.SetWakeUp(nullptr);
}

void SchedulerPump::Plan() {
  // The pass plans again when it ends.
  if (inPass_) return;
  const toolkit::Scheduler::Wait next = scheduler_.Next();
  double at = next.deadline;
  const double now = scheduler_.TheClock().Microseconds();
  // For example, with no deadline and a worker waiting on events, `at` becomes now + 50000 µs.
  if (next.onEvents) at = std::min(at, now + toolkit::Scheduler::kHeartbeatMicroseconds);
  const bool timed = std::isfinite(at);
  if (next.now || (timed && at <= now)) {
    // An already armed Soon is kept, so no second task is queued. An armed timeout is cancelled
    // first so it cannot also fire.
    if (armed_ != Armed::Soon) {
      if (armed_ == Armed::After && timers_.cancel) timers_.cancel();
      armed_ = Armed::Soon;
      if (timers_.soon) timers_.soon();
    }
    return;
  }
  if (timed) {
    // Whole milliseconds, rounded up: a timeout that fires early only costs one more pass.
    const double ms = std::ceil((at - now) / 1000.0);
    armed_ = Armed::After;
    armedMs_ = ms;
    if (timers_.after) timers_.after(ms);
    return;
  }
  // Nothing is due at any time, so no timer is left running.
  if (armed_ != Armed::None && timers_.cancel) timers_.cancel();
  armed_ = Armed::None;
}

void SchedulerPump::Wake() {
  ++wakeUps_;
  armed_ = Armed::None;
  const toolkit::Scheduler::Wait next = scheduler_.Next();
  const double now = scheduler_.TheClock().Microseconds();
  // Workers waiting on events count as due, because this wake-up may be their heartbeat.
  if (next.now || next.onEvents || next.deadline <= now) {
    Pass();
  } else {
    Plan();
  }
}

void SchedulerPump::Pass() {
  // A pass asked for from inside a pass does nothing. Plan runs once the flag is cleared.
  if (inPass_) return;
  inPass_ = true;
  try {
    scheduler_.RunPass();
  } catch (const std::exception& e) {
    // Nothing may escape into the browser's event loop.
    scheduler_.Reporter().Report("Scheduler_Pass", e);
  }
  inPass_ = false;
  ++passes_;
  Plan();
}

}  // namespace web
