#include "scheduler_pump.h"

#include <QThread>
#include <exception>

#include "toolkit/failure.h"

namespace qtview {

SchedulerPump::SchedulerPump(toolkit::Scheduler& scheduler) : scheduler_(scheduler) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(1);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  scheduler_.SetWakeUp([this] { Arm(); });
  if (scheduler_.Active()) Arm();
}

SchedulerPump::~SchedulerPump() {
  scheduler_.SetWakeUp(nullptr);
}

void SchedulerPump::Arm() {
  // A message may be posted from another thread; the timer belongs to the main thread.
  if (QThread::currentThread() != timer_.thread()) {
    QMetaObject::invokeMethod(
        &timer_, [this] { Arm(); }, Qt::QueuedConnection);
    return;
  }
  if (!timer_.isActive()) timer_.start();
}

void SchedulerPump::Tick() {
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
  if (!scheduler_.Active()) timer_.stop();
}

}  // namespace qtview
