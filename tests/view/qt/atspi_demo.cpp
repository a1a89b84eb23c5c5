// SPDX-License-Identifier: GPL-3.0-or-later
// A small window shown through the Qt view for the accessibility probe: two push buttons (one
// disabled), a grouped pair of radio buttons, and a press that enables the other button.

#include <QTimer>
#include <memory>

#include "platform/qt/qt_platform.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/window.h"

namespace {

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
  });
  window.Register(std::move(play));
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
  platform.InitializeToolkit();
  platform.ShowWindow(window);
  // Never outlives a probe that died.
  QTimer::singleShot(60000, [&platform] { platform.Quit(0); });
  return platform.RunEventLoop();
}
