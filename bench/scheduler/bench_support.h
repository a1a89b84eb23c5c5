#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

#include "qt/scheduler_pump.h"
#include "toolkit/clock.h"
#include "toolkit/failure.h"
#include "toolkit/worker.h"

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

inline double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// CPU used over a stretch of wall time, as a share of one core.
struct Span {
  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  double cpu = 0, wall = 0;
  void End() {
    cpu = CpuSeconds() - cpu0;
    wall = WallSeconds() - wall0;
  }
  double PercentOfCore() const { return wall > 0 ? 100.0 * cpu / wall : 0.0; }
};

// The program's scheduler on the real clock, driven by the Qt pump as in the running program.
struct PumpedScheduler {
  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  qtview::SchedulerPump pump{scheduler};
};

}  // namespace bench
