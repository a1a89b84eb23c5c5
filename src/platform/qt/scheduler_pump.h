#pragma once

#include <QTimer>
#include <cstdint>

#include "toolkit/worker.h"

namespace qtview {

// Drives a scheduler from the Qt event loop: a pass about once a millisecond while a worker is
// alive or a message is queued, and no timer at all otherwise.
class SchedulerPump {
 public:
  explicit SchedulerPump(toolkit::Scheduler& scheduler);
  ~SchedulerPump();
  SchedulerPump(const SchedulerPump&) = delete;
  SchedulerPump& operator=(const SchedulerPump&) = delete;

  bool Running() const { return timer_.isActive(); }
  std::uint64_t Passes() const { return passes_; }

 private:
  void Arm();
  void Tick();

  toolkit::Scheduler& scheduler_;
  QTimer timer_;
  std::uint64_t passes_ = 0;
  bool inPass_ = false;
};

}  // namespace qtview
