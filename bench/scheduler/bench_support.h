// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/resource.h>

#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "platform/qt/scheduler_pump.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"
#include "platform/toolkit/worker.h"

namespace bench {

// Without a display the figures come from Qt's offscreen platform, which runs the same loop.
inline void OffscreenUnlessDisplay() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
}

// CPU seconds this process has used, user and system together.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times the calling thread has been woken: its context switches, voluntary and forced.
inline long ThreadWakeUps() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

inline double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// CPU used over a stretch of wall time, as a share of one core, and the wake-ups of the thread
// that made the span (the main thread).
struct Span {
  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  long wakeUps0 = ThreadWakeUps();
  double cpu = 0, wall = 0;
  long wakeUps = 0;
  void End() {
    cpu = CpuSeconds() - cpu0;
    wall = WallSeconds() - wall0;
    wakeUps = ThreadWakeUps() - wakeUps0;
  }
  double PercentOfCore() const { return wall > 0 ? 100.0 * cpu / wall : 0.0; }
  double WakeUpsPerSecond() const { return wall > 0 ? wakeUps / wall : 0.0; }
};

// The program's scheduler on the real clock, driven by the Qt pump as in the running program.
struct PumpedScheduler {
  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  qtview::SchedulerPump pump{scheduler};
};

// The previous design, kept as the baseline: a 1 ms precise timer runs a pass while any worker
// is alive or a message is queued, whatever the workers wait for.
struct MillisecondPump {
  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  QTimer timer;
  long passes = 0;
  MillisecondPump() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      scheduler.RunPass();
      ++passes;
      if (!scheduler.Active()) timer.stop();
    });
    scheduler.SetWakeUp([this] {
      if (!timer.isActive()) timer.start();
    });
  }
};

}  // namespace bench
