// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The whole program without a display or a sound card: virtual clock, recording sounds,
// recording platform, and the real window, bank and handlers.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "performance/performance.h"
#include "recording.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"
#include "platform/toolkit/worker.h"

namespace fixture {

struct Harness {
  Log log;
  std::vector<std::string> reports;
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  RecordingSource source{log};
  sound::SoundBank bank{source};
  performance::Performance perf{bank, clock};
  app::HandlerTable handlers = perf.Handlers();
  RecordingPlatform platform;
  app::Program program{platform, scheduler, reporter, handlers};
  ControlLog controls{log};

  Harness() {
    reporter.SetErrorStream(
        [this](const std::string&, const std::string& line) { reports.push_back(line); });
    program._EarlyStartup();
    program._LateStartup();
    w().AddObserver(&controls);
  }
  ~Harness() { w().RemoveObserver(&controls); }

  app::Window1& w() { return program.DefaultWindow(); }

  // A click as the GUI delivers it: only an enabled button reaches its handler.
  bool Press(const std::string& name) { return w().Press(name); }

  // One pass of the scheduler after `microseconds` of virtual time.
  void Pass(double microseconds = 1000) {
    clock.Advance(microseconds);
    scheduler.RunPass();
  }
  // Passes until nothing is alive or queued, the clock jumping to each wake-up as the view's.
  void RunIdle(std::size_t maxPasses = 100000) { scheduler.RunUntilIdle(&clock, maxPasses); }

  // A misspelt name or a worker fails the test with the name, and reads as not enabled.
  bool Enabled(const std::string& name) {
    const auto* c = dynamic_cast<const toolkit::VisibleControl*>(w().TryFind(name));
    if (c == nullptr) ADD_FAILURE() << "the window has no button named " << name;
    return c != nullptr && c->Enabled();
  }
  RecordingSound* Sound(const std::string& item) { return source.Sound(item); }
  Log TakeLog() { return std::exchange(log, {}); }
};

}  // namespace fixture
