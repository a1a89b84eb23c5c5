// SPDX-License-Identifier: GPL-3.0-or-later
// A small window shown through the Qt view for the accessibility probe: start and stop, one
// cell's three buttons, a grouped pair of radio buttons. Start enables stop and the cell; the
// cell's once button locks it for a few seconds through its worker, with the lock-out's marks
// drawn, so the probe can read the controls mid-lock-out.

#include <QTimer>
#include <memory>
#include <tuple>

#include "platform/qt/qt_platform.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/window.h"

namespace {

// Long enough for the probe to read every control while it lasts.
constexpr double kLockOut = 6000000.0;

toolkit::VisibleControl& Place(toolkit::VisibleControl& c, const char* caption, int left, int top,
                               int width, int tab) {
  c.caption = caption;
  c.left = left, c.top = top, c.width = width, c.height = 20;
  c.tabIndex = tab;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler(clock, reporter);
  toolkit::Window window(scheduler, reporter);
  window.properties.title = "Ostinova 3";
  window.properties.width = 730;
  window.properties.height = 440;
  window.properties.resizeable = false;
  window.properties.hasMinimizeButton = window.properties.hasMaximizeButton = false;

  auto play = std::make_unique<toolkit::PushButton>("play");
  Place(*play, "start", 331, 30, 69, 0).font.size = 12;
  play->BindAction([&window](toolkit::PushButton& self) {
    self.Enabled(false);
    window.Find<toolkit::PushButton>("stop").Enabled(true);
    window.Find<toolkit::PushButton>("part1").Enabled(true);
    window.Find<toolkit::PushButton>("loop1").Enabled(true);
  });
  window.Register(std::move(play));
  int tab = 2;
  for (auto [name, caption, top] :
       {std::tuple{"part1", "1", 80}, std::tuple{"loop1", "1 repeat", 130},
        std::tuple{"stop1", "1 stop", 180}}) {
    auto button = std::make_unique<toolkit::PushButton>(name);
    Place(*button, caption, 30, top, 69, tab++).font.size = 12;
    button->Enabled(false);
    window.Register(std::move(button));
  }
  auto lock = [&window](bool enabled) {
    window.Find<toolkit::PushButton>("part1").Enabled(enabled);
    window.Find<toolkit::PushButton>("loop1").Enabled(enabled);
  };
  auto worker = std::make_unique<toolkit::Worker>("Thread1", scheduler);
  worker->BindRun([&clock](toolkit::Worker& self) -> toolkit::Task {
    const double t0 = clock.Microseconds();
    while (clock.Microseconds() - t0 < kLockOut) co_await toolkit::Yield::Until(t0 + kLockOut);
    self.AddUserInterfaceUpdate({{"stopButton", true}});
    self.Stop();
  });
  worker->BindUserInterfaceUpdate(
      [lock](toolkit::Worker&, const toolkit::Worker::Messages*) { lock(true); });
  toolkit::Worker& thread1 = static_cast<toolkit::Worker&>(window.Register(std::move(worker)));
  window.Find<toolkit::PushButton>("part1").BindAction([lock, &thread1](toolkit::PushButton&) {
    lock(false);
    thread1.Start();
  });
  auto stop = std::make_unique<toolkit::PushButton>("stop");
  Place(*stop, "stop", 331, 380, 69, 1).font.size = 12;
  stop->Enabled(false);
  window.Register(std::move(stop));
  toolkit::RadioGroup& group = window.NewRadioGroup();
  for (auto [name, caption, left, width, tab] :
       {std::tuple{"with_text", "text", 466, 60, 45},
        std::tuple{"without_text", "no text", 538, 80, 46}}) {
    auto radio = std::make_unique<toolkit::RadioButton>(name);
    Place(*radio, caption, left, 30, width, tab);
    radio->Group(&group);
    window.Register(std::move(radio));
  }
  window.Find<toolkit::RadioButton>("with_text").Value(true);

  qtview::QtPlatform platform(argc, argv);
  qtview::MarksGuide guide;
  guide.cells.push_back({"Thread1", "part1", "loop1", "stop1"});
  guide.startButton = "play";
  platform.DrawMarks(std::move(guide));
  platform.InitializeToolkit();
  platform.ShowWindow(window);
  // Never outlives a probe that died.
  QTimer::singleShot(60000, [&platform] { platform.Quit(0); });
  return platform.RunEventLoop();
}
