// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "platform/toolkit/worker.h"

namespace qtview {

// Drives a scheduler from the Qt event loop, waking the main thread only when a pass is due: at
// once after a start, a post or a noticed event; at the earliest hinted deadline, on one precise
// single-shot timer; every heartbeat while a worker waits on an event; never while no worker
// lives.
class SchedulerPump {
 public:
  explicit SchedulerPump(toolkit::Scheduler& scheduler);
  ~SchedulerPump();
  SchedulerPump(const SchedulerPump&) = delete;
  SchedulerPump& operator=(const SchedulerPump&) = delete;

  // Some wake-up is armed.
  bool Running() const { return soon_.isActive() || deadlineArmed_ || heartbeat_.isActive(); }
  std::uint64_t Passes() const { return passes_; }
  // Times the pump was woken, whether or not a pass followed.
  std::uint64_t WakeUps() const { return wakeUps_; }

 private:
  // Arms exactly the wake-ups that Next() asks for.
  void Plan();
  void Pass();
  void OnWake();
  void ArmDeadline(double microsecondsFromNow);
  void DisarmDeadline();

  toolkit::Scheduler& scheduler_;
  QTimer soon_;
  QTimer heartbeat_;
  // A timerfd where there is one (nanoseconds), else a precise QTimer (whole milliseconds).
  int deadlineFd_ = -1;
  std::unique_ptr<QSocketNotifier> deadlineNotifier_;
  QTimer deadlineTimer_;
  bool deadlineArmed_ = false;
  std::unique_ptr<QSocketNotifier> lineNotifier_;
  std::uint64_t passes_ = 0;
  std::uint64_t wakeUps_ = 0;
  bool inPass_ = false;
};

}  // namespace qtview
