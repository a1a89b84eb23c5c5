// SPDX-License-Identifier: GPL-3.0-or-later
// A replay in the real window: its presses move the widgets as clicks would, and a click of
// the performer's takes over.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "capture/replay.h"
#include "platform/qt/qt_platform.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/window.h"

namespace {

// Qt's application object keeps the argument count and list it was given, so they must live as
// long as the platform does.
int argc = 1;
char arg0[] = "capture_replay_view_test";
char* argv[] = {arg0, nullptr};

class ReplayView : public ::testing::Test {
 protected:
  // Each push button records its name in handled when its handler runs; the radio buttons have no
  // handler and share one group, with with_text set before the window is shown.
  ReplayView() {
    window.properties.title = "Ostinova 3";
    window.properties.width = 400;
    window.properties.height = 200;
    int left = 10;
    for (const char* name : {"play", "loop3", "stop"}) {
      auto button = std::make_unique<toolkit::PushButton>(name);
      button->caption = name;
      button->left = left, button->top = 10, button->width = 60, button->height = 20;
      left += 70;
      button->BindAction(
          [this, name = std::string(name)](toolkit::PushButton&) { handled.push_back(name); });
      window.Register(std::move(button));
    }
    toolkit::RadioGroup& group = window.NewRadioGroup();
    for (const char* name : {"with_text", "without_text"}) {
      auto radio = std::make_unique<toolkit::RadioButton>(name);
      radio->caption = name;
      radio->left = left, radio->top = 10, radio->width = 80, radio->height = 20;
      left += 90;
      radio->Group(&group);
      window.Register(std::move(radio));
    }
    window.Find<toolkit::RadioButton>("with_text").Value(true);
    platform.InitializeToolkit();
    platform.ShowWindow(window);
  }

  // The engine's frame count on the virtual clock, in 256-frame blocks.
  int64_t Frame() {
    // At 44100 frames a second, 0.0441 frames per microsecond, rounded down to a whole 256-frame
    // block: 1.0e6 microseconds gives 44100 frames and then 44032.
    return static_cast<int64_t>(std::floor(clock.Microseconds() * 0.0441)) / 256 * 256;
  }
  void RunUntil(double until) {
    // Runs passes in time order, moving the clock to each deadline but never back, stops at the
    // first one later than until, and then leaves the clock at until.
    while (scheduler.Active()) {
      const toolkit::Scheduler::Wait next = scheduler.Next();
      const double at = next.now ? clock.Microseconds() : next.deadline;
      if (at > until) break;
      clock.Set(std::max(at, clock.Microseconds()));
      scheduler.RunPass();
    }
    clock.Set(until);
  }
  QAbstractButton& Widget(const std::string& name) { return *platform.View()->Widget(name); }

  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  toolkit::Window window{scheduler, reporter};
  std::vector<std::string> handled;
  qtview::QtPlatform platform{argc, argv};
};

TEST_F(ReplayView, PressesMoveTheWidgetsAndAPerformersClickTakesOver) {
  // Frames 0, 1000, 44100 and 200000; by 1.5 seconds, about 66150 frames, the first three have
  // been pressed.
  capture::Replay replay(
      capture::PressLog{{{0, "play"}, {1000, "without_text"}, {44100, "loop3"}, {200000, "stop"}}},
      scheduler,
      [this](const std::string& name) {
        platform.View()->Press(name);
        return true;
      },
      [this] { return Frame(); }, nullptr);
  platform.WatchPresses([&replay](const std::string&) { replay.PerformerPressed(); });
  std::vector<bool> ends;
  replay.OnEnd([&](bool byPerformer) {
    ends.push_back(byPerformer);
    handled.push_back("(replay ended)");
  });

  replay.Begin();
  RunUntil(1.5e6);
  EXPECT_TRUE(Widget("without_text").isChecked());
  EXPECT_FALSE(Widget("with_text").isChecked());
  // The radio press moves the widgets but has no handler, so only play and loop3 are handled.
  EXPECT_EQ(handled, (std::vector<std::string>{"play", "loop3"}));
  EXPECT_TRUE(replay.Running()) << "the replay's own presses ended it";

  // A real click on a widget reaches WatchPresses, which ends the replay as taken over by the
  // performer.
  QTest::mouseClick(&Widget("loop3"), Qt::LeftButton);
  EXPECT_FALSE(replay.Running());
  EXPECT_EQ(ends, std::vector<bool>{true});
  // Ten seconds is 441000 frames, past stop's 200000, yet stop is not pressed because the replay
  // has ended.
  RunUntil(10e6);
  // The replay ends before the performer's press reaches its handler, and presses nothing after.
  EXPECT_EQ(handled, (std::vector<std::string>{"play", "loop3", "(replay ended)", "loop3"}));
}

}  // namespace
