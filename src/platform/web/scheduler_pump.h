// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>

#include "platform/toolkit/worker.h"

namespace web {

// Drives a scheduler from the browser's timers, waking the page only when a pass is due: at
// once (a zero-delay task) after a start, a post or a noticed event; at the earliest hinted
// deadline, or a heartbeat later while a worker waits on events, on one timeout; never while no
// worker lives. The timers themselves are the page's; this decides which one runs.
class SchedulerPump {
 public:
  struct Timers {
    std::function<void()> soon;            // a task as soon as pending events are handled
    std::function<void(double ms)> after;  // a timeout; replaces the one armed before
    std::function<void()> cancel;          // neither fires any more
  };

  SchedulerPump(toolkit::Scheduler& scheduler, Timers timers);
  ~SchedulerPump();
  SchedulerPump(const SchedulerPump&) = delete;
  SchedulerPump& operator=(const SchedulerPump&) = delete;

  // Arms exactly the wake-up that Next() asks for.
  void Plan();
  // A timer fired: runs a pass when one is due, then plans again.
  void Wake();
  // Runs a pass at once (a press's first pass), then plans again.
  void Pass();

  enum class Armed { None, Soon, After };
  Armed State() const { return armed_; }
  // Milliseconds of the timeout last armed.
  double ArmedAfter() const { return armedMs_; }
  std::uint64_t Passes() const { return passes_; }
  std::uint64_t WakeUps() const { return wakeUps_; }

 private:
  toolkit::Scheduler& scheduler_;
  Timers timers_;
  Armed armed_ = Armed::None;
  double armedMs_ = 0;
  bool inPass_ = false;
  std::uint64_t passes_ = 0;
  std::uint64_t wakeUps_ = 0;
};

}  // namespace web
