// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/about.h"
#include "app/catalogue.h"
#include "app/program.h"
#include "recording.h"
#include "platform/toolkit/clock.h"

namespace {

using toolkit::ControlKind;

// Handlers that only record their own name, so binding by name can be checked.
app::HandlerTable RecordingHandlers(std::vector<std::string>& calls) {
  // Builds a handler only for PushButton and Worker rows, under the key "name_Action", "name_Run"
  // or "name_UserInterfaceUpdate", so a control bound by the wrong name leaves its own entry
  // uncalled. Each lambda copies the name but holds `calls` by reference, so that vector must
  // outlive the table.
  app::HandlerTable t;
  for (const auto& row : app::Catalogue()) {
    const std::string name = row.name;
    if (row.kind == ControlKind::PushButton) {
      // Records both the key's name and the button it was handed, e.g. "part14_Action(part14)", so
      // a handler bound to the wrong control shows.
      t.actions[name + "_Action"] = [&calls, name](app::Window1&, toolkit::PushButton& b) {
        calls.push_back(name + "_Action(" + b.Name() + ")");
      };
    } else if (row.kind == ControlKind::Worker) {
      // The coroutine records and finishes at once, so a started worker has done its run after one
      // scheduler turn.
      t.runs[name + "_Run"] = [&calls, name](app::Window1&, toolkit::Worker&) -> toolkit::Task {
        calls.push_back(name + "_Run");
        co_return;
      };
      t.updates[name + "_UserInterfaceUpdate"] = [&calls, name](app::Window1&, toolkit::Worker&,
                                                               const toolkit::Worker::Messages*) {
        calls.push_back(name + "_UserInterfaceUpdate");
      };
    }
  }
  return t;
}

// Members are built in declaration order: clock and reporter before scheduler, `calls` before
// `handlers`, and all of them before `program`, which is given platform, scheduler, reporter and
// handlers.
struct Startup : ::testing::Test {
  std::vector<std::string> calls;
  std::vector<std::string> reports;
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  app::HandlerTable handlers = RecordingHandlers(calls);
  fixture::RecordingPlatform platform;
  app::Program program{platform, scheduler, reporter, handlers};

  Startup() {
    // Keeps only the second argument of each report line, so tests can count reports and search
    // their text.
    reporter.SetErrorStream([this](const std::string&, const std::string& l) { reports.push_back(l); });
  }
};

TEST_F(Startup, RunsItsStepsInOrderAndShowsTheOneWindow) {
  // RecordingPlatform::RunEventLoop runs the stored late step before it returns, which is why
  // ShowWindow follows RunEventLoop in the expected order; it returns quitStatus, 0 unless Quit
  // was called.
  EXPECT_EQ(program._Main(), 0);
  EXPECT_EQ(platform.calls,
            (std::vector<std::string>{"UseSystemDarkAppearance", "InitializeToolkit",
                                      "SetApplication", "AtLateStartup", "RunEventLoop",
                                      "ShowWindow"}));
  ASSERT_EQ(program.ProjectFileTypes().size(), 1u);
  const auto& text = program.ProjectFileTypes()[0];
  EXPECT_EQ(text.name, "text");
  EXPECT_EQ(text.macType, "TEXT");
  EXPECT_EQ(text.macCreator, "R*ch");
  EXPECT_TRUE(text.extensions.empty());
  EXPECT_TRUE(text.imported);

  const auto& version = program.Application().version;
  EXPECT_EQ(std::vector<int>({version.major, version.minor, version.bug, version.stageCode,
                              version.nonReleaseVersion}),
            std::vector<int>({1, 0, 0, 3, 0}));
  EXPECT_TRUE(program.Application().HasMenuHandler("about"));

  app::Window1& w = program.DefaultWindow();
  EXPECT_EQ(&w, &program.DefaultWindow()) << "a second request yields the same window";
  EXPECT_EQ(platform.shown, &w);
  EXPECT_EQ(w.MenuBarOf(), program.Application().MenuBarOf()) << "one shared menu bar";
  // Start-up alone must neither leave a worker running nor call any handler nor report anything.
  EXPECT_FALSE(scheduler.Active()) << "no worker runs after start-up";
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(reports.empty());

  const auto& p = w.properties;
  EXPECT_EQ(p.title, "Ostinova 3");
  EXPECT_EQ(p.width, 730);
  EXPECT_EQ(p.height, 440);
  EXPECT_FALSE(p.resizeable);
  EXPECT_TRUE(p.hasCloseButton);
  EXPECT_FALSE(p.hasMinimizeButton || p.hasMaximizeButton || p.hasFullScreenButton || p.fullScreen);
}

// The catalogue is checked against the layout rules rather than against a copy of itself.
TEST_F(Startup, TheWindowHoldsTheSixtyOneControlsWhereTheLayoutPutsThem) {
  // Calls the two start-up halves directly, without _Main, so no event loop runs; the window
  // exists only after _LateStartup.
  program._EarlyStartup();
  program._LateStartup();
  app::Window1& w = program.DefaultWindow();
  const auto& controls = w.Controls();
  ASSERT_EQ(controls.size(), 61u);

  std::vector<std::string> order;
  for (const auto* c : controls) order.push_back(c->Name());
  // 2 buttons, then part/loop/stop for 1 to 12 (36), then six for 13 and 14 in their own order
  // make 44 buttons; Thread7 and 14 more workers follow (indexes 44–58), then the two radios (59,
  // 60): 61 in all.
  std::vector<std::string> expected = {"play", "stop"};
  for (int n = 1; n <= 12; ++n) {
    for (const char* k : {"part", "loop", "stop"}) expected.push_back(k + std::to_string(n));
  }
  for (const char* n : {"part13", "loop13", "loop14", "part14", "stop13", "stop14", "Thread7"})
    expected.push_back(n);
  for (int n : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}) expected.push_back("Thread" + std::to_string(n));
  expected.push_back("with_text");
  expected.push_back("without_text");
  EXPECT_EQ(order, expected);

  // The tab index of each button equals its place in the list.
  for (std::size_t i = 0; i < 44; ++i) {
    SCOPED_TRACE(order[i]);
    auto& b = w.Find<toolkit::PushButton>(order[i]);
    EXPECT_EQ(b.tabIndex, static_cast<int>(i));
    EXPECT_EQ(b.width, 69);
    EXPECT_EQ(b.height, 20);
    EXPECT_TRUE(b.isDefault);
    EXPECT_FALSE(b.cancel);
    EXPECT_EQ(b.font.name, "System");
    EXPECT_EQ(b.Enabled(), i == 0) << "only start is enabled";
    const std::string& name = order[i];
    if (i < 2) {
      EXPECT_EQ(b.left, 331);
      EXPECT_EQ(b.top, i == 0 ? 30 : 380);
      EXPECT_EQ(b.caption, i == 0 ? "start" : "stop");
      EXPECT_EQ(b.font.size, 12);
      continue;
    }
    // Parses e.g. "loop10": kind "loop", n 10, row 1; left 30 + 100 * (9 % 7) = 230, top 230 + 50
    // = 280, caption "10 repeat", font 11 since loops from 10 up use 11.
    const std::string kind = name.substr(0, 4);
    const int n = std::stoi(name.substr(4));
    const int row = kind == "part" ? 0 : kind == "loop" ? 1 : 2;
    // Seven columns per block: numbers 1–7 in the block at top 80, 8–14 in the block at 230; n 14
    // gives left 30 + 600 = 630.
    EXPECT_EQ(b.left, 30 + 100 * ((n - 1) % 7));
    EXPECT_EQ(b.top, (n <= 7 ? 80 : 230) + 50 * row);
    const std::string suffix = kind == "part" ? "" : kind == "loop" ? " repeat" : " stop";
    EXPECT_EQ(b.caption, std::to_string(n) + suffix);
    EXPECT_EQ(b.font.size, kind == "loop" && n >= 10 ? 11 : 12);
  }
  // Indexes 44 to 58 are the 15 workers; none may be running after start-up.
  for (std::size_t i = 44; i < 59; ++i) {
    EXPECT_FALSE(w.Find<toolkit::Worker>(order[i]).IsRunning());
    EXPECT_EQ(w.Find<toolkit::Worker>(order[i]).priority, 5);
  }
  struct Radio {
    const char* name;
    int left, width, tab;
    const char* caption;
    bool selected;
  };
  for (const Radio& r : {Radio{"with_text", 466, 60, 45, "text", true},
                         Radio{"without_text", 538, 80, 46, "no text", false}}) {
    auto& radio = w.Find<toolkit::RadioButton>(r.name);
    EXPECT_EQ(radio.left, r.left);
    EXPECT_EQ(radio.top, 30);
    EXPECT_EQ(radio.width, r.width);
    EXPECT_EQ(radio.height, 20);
    EXPECT_EQ(radio.tabIndex, r.tab);
    EXPECT_EQ(radio.caption, r.caption);
    EXPECT_EQ(radio.font.size, 0);
    EXPECT_TRUE(radio.Enabled());
    EXPECT_EQ(radio.Value(), r.selected);
  }
  // Selecting one radio must clear the other.
  w.without_text().Value(true);
  EXPECT_FALSE(w.with_text().Value()) << "the two radio buttons form one group";
}

TEST_F(Startup, EachControlIsBoundToTheHandlerNamedAfterIt) {
  program._EarlyStartup();
  program._LateStartup();
  app::Window1& w = program.DefaultWindow();
  for (const auto& row : app::Catalogue()) {
    if (row.kind == ControlKind::PushButton) {
      // Only the start button is enabled after start-up, so each button is enabled before it is
      // pressed.
      w.Find<toolkit::PushButton>(row.name).Enabled(true);
      EXPECT_TRUE(w.Press(row.name));
    } else if (row.kind == ControlKind::Worker) {
      auto& worker = w.Find<toolkit::Worker>(row.name);
      worker.Start();
      worker.AddUserInterfaceUpdate({{"stopButton", true}});
    }
  }
  scheduler.RunUntilIdle(nullptr, 10);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "part14_Action(part14)"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Thread15_Run"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Thread7_UserInterfaceUpdate"), 1);
  // 44 actions, 15 runs and 15 updates: each handler is called exactly once.
  EXPECT_EQ(calls.size(), 44u + 15u + 15u);
}

TEST_F(Startup, AMissingHandlerEndsStartUpWithAReportAndAFailingStatus) {
  // Erased before _Main, so start-up meets a table without this key.
  handlers.actions.erase("stop13_Action");
  EXPECT_EQ(program._Main(), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("stop13_Action"), std::string::npos);
  // A failed binding must stop start-up before the window is shown.
  EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "ShowWindow"), 0);
}

TEST_F(Startup, TheMenuHoldsOneAboutMenuWithOneItemAndItOpensTheAboutBox) {
  // Only the early half runs here: the menu bar exists before any window does.
  program._EarlyStartup();
  toolkit::MenuBar* bar = program.Application().MenuBarOf();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->Children().size(), 1u);
  const toolkit::MenuItem& menu = *bar->Children()[0];
  ASSERT_EQ(menu.Children().size(), 1u);
  const toolkit::MenuItem& item = *menu.Children()[0];
  // The menu and its single item carry the same name, text and flags; they differ only in index.
  for (const auto* e : {&menu, &item}) {
    EXPECT_EQ(e->name, "about");
    EXPECT_EQ(e->text, "About Ostinova 3");
    EXPECT_TRUE(e->autoEnable);
    EXPECT_TRUE(e->visible);
    EXPECT_EQ(e->shortcut, "");
  }
  EXPECT_EQ(menu.index, 2);
  EXPECT_EQ(item.index, 1);
  EXPECT_TRUE(item.Children().empty());

  program._LateStartup();
  // The window's about(n) resolves by index: 1 is the item, 2 the menu, and any other index throws
  // NilObjectFailure.
  EXPECT_EQ(program.DefaultWindow().about(1), &item);
  EXPECT_EQ(program.DefaultWindow().about(2), &menu);
  EXPECT_THROW(program.DefaultWindow().about(3), toolkit::NilObjectFailure);

  // The handler's index changes nothing; the answer is always false.
  EXPECT_FALSE(program.Application().Choose(item));
  // Choosing the item and calling the handler with an arbitrary index both show the same box and
  // return false.
  EXPECT_FALSE(program.Application()._about_Action(-7));
  ASSERT_EQ(platform.messageBoxes.size(), 2u);
  EXPECT_EQ(platform.messageBoxes[0], platform.messageBoxes[1]);
  EXPECT_EQ(platform.messageBoxes[0], app::AboutText());
}

TEST(About, FifteenLinesExactlyAsWritten) {
  const std::string text = app::AboutText();
  std::vector<std::string> lines;
  // Splits at each '\n'; when find returns npos, substr takes the rest, so "a\nb" gives "a" and
  // "b" and 15 lines mean exactly 14 newlines.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "Ostinova 3");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Ostinova 3 is based on a piano duet that I composed some time ago. ");
  EXPECT_EQ(lines[3].substr(0, 43), "The original piece had one person playing a");
  EXPECT_NE(lines[4].find("If you\xE2\x80\x99re very quick"), std::string::npos);
  EXPECT_EQ(lines[5], "The 24 bar pattern will run indefinitely until stopped by the user.");
  EXPECT_EQ(lines[6], " ");
  EXPECT_EQ(lines[7], "Music and program: the Ostinova 3 project");
  EXPECT_EQ(lines[8], "hello@ostinova.example");
  EXPECT_EQ(lines[9], "https://ostinova.example/");
  EXPECT_EQ(lines[10], " ");
  EXPECT_EQ(lines[11], "Thanks for listening to this ostinova.");
  EXPECT_EQ(lines[12],
            "If you enjoyed it and would like to make a donation of 49p (\xC2\xA3" "0.49) then please visit");
  EXPECT_EQ(lines[13], "https://ostinova.example/donate");
  EXPECT_EQ(lines[14], "Thank you.");
  // A trailing newline would end the text with '\n' and add an empty sixteenth line.
  EXPECT_EQ(text.back(), '.');
  // Two calls must give the same text.
  EXPECT_EQ(text, app::AboutText());
}

}  // namespace
