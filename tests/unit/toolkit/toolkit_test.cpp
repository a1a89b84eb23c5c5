// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit/clock.h"
#include "platform/toolkit/dictionary.h"
#include "platform/toolkit/failure.h"
#include "platform/toolkit/menu.h"
#include "platform/toolkit/window.h"
#include "platform/toolkit/worker.h"

namespace {

using toolkit::Task;
using toolkit::Worker;
using toolkit::Yield;

// Builds the toolkit around a virtual clock: the reporter's error lines land in reports, each
// wake-up request from the scheduler bumps wakeUps, and the workers made here write their
// deliveries to trace. Members are declared in dependency order, since scheduler takes clock and
// reporter, and window takes scheduler and reporter.
struct Rig {
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  toolkit::Window window{scheduler, reporter};
  std::vector<std::string> trace;
  std::vector<std::string> reports;
  int wakeUps = 0;

  Rig() {
    reporter.SetErrorStream([this](const std::string&, const std::string& l) { reports.push_back(l); });
    scheduler.SetWakeUp([this] { ++wakeUps; });
  }

  // Registers a worker with the window, which owns it, and returns the window's reference to it.
  // Each delivery adds one "delivered N" line for the whole list, then one "got" line per message
  // with its "n" value, so the trace shows how messages were batched.
  Worker& MakeWorker(const std::string& name) {
    window.Register(std::make_unique<Worker>(name, scheduler));
    auto& w = window.Find<Worker>(name);
    w.BindUserInterfaceUpdate([this](Worker& self, const Worker::Messages* messages) {
      trace.push_back(self.Name() + " delivered " + std::to_string(messages->size()));
      for (const auto& m : *messages) {
        trace.push_back(self.Name() + " got " + std::get<std::string>(m.Lookup("n")));
      }
    });
    return w;
  }

  // Records one turn per pass and yields after each, then records done on the pass after the last
  // turn: turns = 2 gives turn 0, turn 1 and done over three passes.
  static Task Steps(std::vector<std::string>& trace, std::string name, int turns) {
    for (int i = 0; i < turns; ++i) {
      trace.push_back(name + " turn " + std::to_string(i));
      co_await Yield();
    }
    trace.push_back(name + " done");
  }
};

// Lets the tests use the rig's members directly.
struct Facility : ::testing::Test, Rig {};

TEST_F(Facility, StartSchedulesTheRunWithoutRunningItAndYieldInterleavesWorkers) {
  Worker& a = MakeWorker("A");
  Worker& b = MakeWorker("B");
  a.BindRun([this](Worker&) { return Steps(trace, "A", 2); });
  b.BindRun([this](Worker&) { return Steps(trace, "B", 1); });

  // Nothing has been started yet, so the scheduler is idle.
  EXPECT_FALSE(scheduler.Active());
  a.Start();
  b.Start();
  EXPECT_TRUE(trace.empty()) << "Start must not run the body inline";
  EXPECT_TRUE(a.IsRunning());
  EXPECT_TRUE(scheduler.Active());
  // Each Start asks for a wake-up.
  EXPECT_GE(wakeUps, 2);

  // Workers run in the order they were started, one turn each per pass: pass 1 gives A turn 0 and
  // B turn 0, pass 2 gives A turn 1 and B done, pass 3 gives A done.
  scheduler.RunPass();
  scheduler.RunPass();
  scheduler.RunPass();
  EXPECT_EQ(trace, (std::vector<std::string>{"A turn 0", "B turn 0", "A turn 1", "B done", "A done"}));
  EXPECT_FALSE(a.IsRunning());
  EXPECT_FALSE(scheduler.Active()) << "an idle scheduler must cost nothing";
}

TEST_F(Facility, MessagesArriveOldestFirstInOneListAfterTheWorkerHasEnded) {
  Worker& a = MakeWorker("A");
  a.BindRun([](Worker& self) -> Task {
    self.AddUserInterfaceUpdate({{"n", std::string("1")}});
    self.AddUserInterfaceUpdate({{"n", std::string("2")}, {"extra", true}});
    co_await Yield();
    self.AddUserInterfaceUpdate({{"n", std::string("3")}});
    self.Stop();
  });
  a.Start();
  // The first turn posts two messages and yields; both arrive together in one list.
  scheduler.RunPass();
  // Never inside AddUserInterfaceUpdate: the posts of the first turn arrive at the end of the pass.
  EXPECT_EQ(trace, (std::vector<std::string>{"A delivered 2", "A got 1", "A got 2"}));
  // The second turn posts the third message and stops; that post is still delivered in this pass,
  // and afterwards nothing keeps the scheduler active.
  scheduler.RunPass();
  EXPECT_FALSE(a.IsRunning());
  EXPECT_EQ(trace.back(), "A got 3");
  EXPECT_FALSE(scheduler.Active());
}

TEST_F(Facility, MessageQueuedByAnEndedWorkerIsStillDelivered) {
  Worker& a = MakeWorker("A");
  // A post from a worker that never started still makes the scheduler active, and the next pass
  // delivers it.
  a.AddUserInterfaceUpdate({{"n", std::string("late")}});
  EXPECT_FALSE(a.IsRunning());
  EXPECT_TRUE(scheduler.Active());
  scheduler.RunPass();
  EXPECT_EQ(trace, (std::vector<std::string>{"A delivered 1", "A got late"}));
}

TEST_F(Facility, StartOnARunningWorkerAbandonsTheOldRunAndBeginsAfresh) {
  Worker& a = MakeWorker("A");
  int runs = 0;
  a.BindRun([&](Worker&) {
    ++runs;
    return Steps(trace, "A" + std::to_string(runs), 3);
  });
  // A1 runs one turn, then the second Start drops it; A2 then needs four passes for its three
  // turns and done, and A1 never goes further.
  a.Start();
  scheduler.RunPass();
  a.Start();
  EXPECT_EQ(scheduler.RunUntilIdle(nullptr, 100), 4u);
  EXPECT_EQ(trace, (std::vector<std::string>{"A1 turn 0", "A2 turn 0", "A2 turn 1", "A2 turn 2",
                                             "A2 done"}));
}

// The cell's wait: one reading and one hinted yield per turn. Virtual time jumps to the hint, as
// the view sleeps until it; t0 is not a round number, so the deadline carries rounding.
TEST_F(Facility, AHintedWaitTakesAtMostThreePassesAndEndsAtTheFirstReadingPastItsDeadline) {
  // The larger starts lie where doubles are spaced far apart, so t0 + 2550000 rounds. Each start
  // gets its own Rig, so clocks and schedulers do not mix between starts.
  for (const double start : {0.0, 1000.0, 123456789.123, 98765432109.77}) {
    SCOPED_TRACE(start);
    Rig f;
    Worker& a = f.MakeWorker("A");
    std::vector<double> readings;
    double deadline = 0;
    a.BindRun([&](Worker& self) -> Task {
      const double t0 = f.clock.Microseconds();
      deadline = t0 + 2550000.0;
      while (true) {
        readings.push_back(f.clock.Microseconds());
        // The check uses the elapsed time, while the hint is the rounded sum, so the clock can
        // reach the hint and still read just under 2550000 elapsed; that costs one more pass,
        // hence at most three.
        if (f.clock.Microseconds() - t0 >= 2550000.0) break;
        co_await Yield::Until(t0 + 2550000.0);
      }
      self.AddUserInterfaceUpdate({{"n", std::string("unlock")}});
      self.Stop();
    });
    f.clock.Set(start);
    const auto wallStart = std::chrono::steady_clock::now();
    a.Start();
    EXPECT_LE(f.scheduler.RunUntilIdle(&f.clock, 1000000), 3u);
    EXPECT_EQ(f.trace.back(), "A got unlock");
    ASSERT_GE(readings.size(), 2u);
    // The last reading is past the deadline and the one before it is not, so the loop ended at its
    // first chance.
    EXPECT_GE(readings.back() - start, 2550000.0);
    EXPECT_LT(readings[readings.size() - 2] - start, 2550000.0);
    // Allows the rounded deadline plus two steps to the next doubles, which leaves room for the
    // rounding at large starts.
    EXPECT_LE(readings.back(), std::nextafter(std::nextafter(deadline, 1e300), 1e300))
        << "the wait must not sleep past its deadline";
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(2));
  }
}

// A view draws a lock-out's time left from these two readings alone.
TEST_F(Facility, ARunTellsWhenItBeganAndTheDeadlineItWaitsFor) {
  Worker& a = MakeWorker("A");
  a.BindRun([this](Worker& self) -> Task {
    const double t0 = clock.Microseconds();
    co_await Yield();
    while (clock.Microseconds() - t0 < 510000.0) co_await Yield::Until(t0 + 510000.0);
    co_await Yield::UntilEvent();
    self.Stop();
  });
  // The start is taken at the first pass, not at Start: Start happens at 1000 and the first pass
  // at 2000, so the start reads 2000.
  clock.Set(1000);
  EXPECT_TRUE(std::isnan(a.RunStartedAt()));
  a.Start();
  EXPECT_TRUE(std::isnan(a.RunStartedAt())) << "a run that has not begun has no start";
  EXPECT_TRUE(std::isnan(a.HintedWake()));
  clock.Set(2000);
  scheduler.RunPass();
  EXPECT_EQ(a.RunStartedAt(), 2000.0);
  EXPECT_EQ(a.HintedWake(), toolkit::wake::kNextPass);
  // At 3000 only 1000 of the 510000 µs have passed, so the run waits until 2000 + 510000 = 512000.
  clock.Set(3000);
  scheduler.RunPass();
  EXPECT_EQ(a.RunStartedAt(), 2000.0) << "a later turn is not a new start";
  EXPECT_EQ(a.HintedWake(), 512000.0);
  // At 512000 the timed wait is over, and the run now waits on events.
  clock.Set(512000);
  scheduler.RunPass();
  EXPECT_EQ(a.HintedWake(), toolkit::wake::kOnEvent);
  // A restart is a new run with a new start.
  clock.Set(600000);
  a.Start();
  scheduler.RunPass();
  EXPECT_EQ(a.RunStartedAt(), 600000.0);
  // At 2000000 more than 510000 µs have passed since the start at 600000, so the run skips the
  // timed wait; once it has ended, both readings return to NaN.
  clock.Set(2000000);
  scheduler.RunPass();
  scheduler.RunPass();
  EXPECT_FALSE(a.IsRunning());
  EXPECT_TRUE(std::isnan(a.RunStartedAt()));
  EXPECT_TRUE(std::isnan(a.HintedWake()));
}

// Next() tells whether a pass is due now, when the earliest timed wake falls, and whether any
// worker waits on events.
TEST_F(Facility, NextSaysWhenThePassIsDue) {
  Worker& plain = MakeWorker("Plain");
  Worker& timed = MakeWorker("Timed");
  Worker& waiting = MakeWorker("Waiting");
  int plainTurns = 0;
  plain.BindRun([&](Worker&) -> Task {
    for (;;) {
      ++plainTurns;
      co_await Yield();
    }
  });
  timed.BindRun([](Worker&) -> Task {
    for (;;) co_await Yield::Until(5000.0);
  });
  waiting.BindRun([](Worker&) -> Task {
    for (;;) co_await Yield::UntilEvent();
  });
  EXPECT_FALSE(scheduler.Next().now);
  EXPECT_FALSE(std::isfinite(scheduler.Next().deadline)) << "nothing alive: no wake-up at all";

  timed.Start();
  waiting.Start();
  EXPECT_TRUE(scheduler.Next().now) << "a start runs on the next pass";
  // After the first pass, timed waits for 5000 and waiting waits for an event, so no pass is due
  // now.
  scheduler.RunPass();
  auto next = scheduler.Next();
  EXPECT_FALSE(next.now);
  EXPECT_EQ(next.deadline, 5000.0);
  EXPECT_TRUE(next.onEvents);

  // A plain yield resumes on the next pass, whatever the others wait for.
  plain.Start();
  // plain's first turn runs here and yields plainly, so the next pass is due at once; that pass
  // gives its second turn.
  scheduler.RunPass();
  EXPECT_TRUE(scheduler.Next().now);
  scheduler.RunPass();
  EXPECT_EQ(plainTurns, 2);
  plain.Stop();
  EXPECT_FALSE(scheduler.Next().now);

  // An event makes the pass due for the worker waiting on it, once.
  const int before = wakeUps;
  // Notice requests a wake-up and makes exactly one pass due.
  scheduler.Notice();
  EXPECT_GT(wakeUps, before);
  EXPECT_TRUE(scheduler.Next().now);
  scheduler.RunPass();
  EXPECT_FALSE(scheduler.Next().now);

  // From another thread the notice comes through the wake line, which turns readable once.
  std::thread([this] {
    // Two notices from another thread make the line readable only once; Drain clears it, and only
    // after a pass does a fresh notice make it readable again.
    scheduler.NoticeFromAnyThread();
    scheduler.NoticeFromAnyThread();
  }).join();
  EXPECT_TRUE(scheduler.Next().now);
  const int line = scheduler.Line().Descriptor();
  ASSERT_GE(line, 0);
  pollfd readable{line, POLLIN, 0};
  EXPECT_EQ(poll(&readable, 1, 0), 1);
  scheduler.Line().Drain();
  EXPECT_EQ(poll(&readable, 1, 0), 0);
  scheduler.RunPass();
  EXPECT_FALSE(scheduler.Next().now);
  scheduler.NoticeFromAnyThread();
  EXPECT_EQ(poll(&readable, 1, 0), 1) << "after a pass the next notice signals again";

  // With no event waiter left, the event flag drops; once the timed worker is stopped too, nothing
  // is left alive.
  waiting.Stop();
  EXPECT_FALSE(scheduler.Next().onEvents) << "no worker waits on events: no heartbeat";
  timed.Stop();
  EXPECT_FALSE(scheduler.Active());
}

// The throw comes in the second turn; the report is filed under the worker's name plus _Run and
// carries the failure's file and folder.
TEST_F(Facility, AFailingRunIsReportedUnderItsHandlerNameAndTheWorkerEnds) {
  Worker& a = MakeWorker("Thread3");
  a.BindRun([](Worker&) -> Task {
    co_await Yield();
    throw toolkit::NilObjectFailure("sound part3once is not available", {"part3once", "3.aif", "/r"});
  });
  a.Start();
  scheduler.RunPass();
  scheduler.RunPass();
  EXPECT_FALSE(a.IsRunning());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Thread3_Run"), std::string::npos);
  EXPECT_NE(reports[0].find("3.aif"), std::string::npos);
  EXPECT_NE(reports[0].find("/r"), std::string::npos);
}

// Lookups check both the name and the kind that was registered, and each name can be registered
// only once.
TEST(Window, AccessorsCheckNameAndKindAndFailuresLeaveTheProgramRunning) {
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  std::vector<std::string> reports;
  reporter.SetErrorStream([&](const std::string&, const std::string& l) { reports.push_back(l); });
  toolkit::Scheduler scheduler(clock, reporter);
  toolkit::Window window(scheduler, reporter);
  window.Register(std::make_unique<toolkit::PushButton>("go"));
  window.Register(std::make_unique<Worker>("Thread1", scheduler));

  EXPECT_THROW(window.Find<toolkit::PushButton>("missing"), toolkit::NilObjectFailure);
  EXPECT_THROW(window.Find<toolkit::RadioButton>("go"), toolkit::TypeMismatchFailure);
  EXPECT_THROW(window.Find<toolkit::PushButton>("Thread1"), toolkit::TypeMismatchFailure);
  EXPECT_THROW(window.Register(std::make_unique<toolkit::PushButton>("go")), toolkit::Failure);

  auto& go = window.Find<toolkit::PushButton>("go");
  std::vector<std::string> steps;
  // The failure ends the handler at that line; it is reported under go_Action with the failure's
  // kind, and Press still counts the press as delivered.
  go.BindAction([&](toolkit::PushButton&) {
    steps.push_back("before");
    window.Find<toolkit::RadioButton>("go");  // fails: abandons the rest
    steps.push_back("after");
  });
  go.Enabled(false);
  EXPECT_FALSE(window.Press("go"));
  EXPECT_TRUE(steps.empty()) << "a disabled button delivers no press";

  go.Enabled(true);
  EXPECT_TRUE(window.Press("go"));
  EXPECT_EQ(steps, std::vector<std::string>{"before"});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("go_Action"), std::string::npos);
  EXPECT_NE(reports[0].find("TypeMismatchFailure"), std::string::npos);

  // Each press fails and reports again, and the window still takes the next press.
  EXPECT_TRUE(window.Press("go")) << "the program goes on after a failure";
  EXPECT_EQ(reports.size(), 2u);
}

// A group keeps at most one radio on: selecting b clears a, a disabled radio refuses selection,
// and switching off the radio that is on leaves none on.
TEST(Window, RadioGroupIsExclusiveAndADisabledRadioIgnoresClicks) {
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler(clock, reporter);
  toolkit::Window window(scheduler, reporter);
  auto& group = window.NewRadioGroup();
  auto& a = static_cast<toolkit::RadioButton&>(window.Register(std::make_unique<toolkit::RadioButton>("a")));
  auto& b = static_cast<toolkit::RadioButton&>(window.Register(std::make_unique<toolkit::RadioButton>("b")));
  a.Group(&group);
  b.Group(&group);
  a.Value(true);
  EXPECT_TRUE(a.Value());
  EXPECT_FALSE(b.Value());
  EXPECT_TRUE(window.Select("b"));
  EXPECT_FALSE(a.Value());
  EXPECT_TRUE(b.Value());
  a.Enabled(false);
  EXPECT_FALSE(window.Select("a"));
  EXPECT_TRUE(b.Value());
  b.Value(false);
  EXPECT_FALSE(a.Value());
  EXPECT_FALSE(b.Value());
}

TEST(Dictionary, FoldsPairsAndAnswersHasKey) {
  // A repeated key keeps its last value, so three pairs give two entries; keys are compared
  // case-sensitively.
  toolkit::Dictionary d({{"stopButton", true}, {"n", std::int64_t{3}}, {"n", std::int64_t{4}}});
  EXPECT_TRUE(d.HasKey("stopButton"));
  EXPECT_FALSE(d.HasKey("stopbutton"));
  EXPECT_EQ(d.Count(), 2u);
  EXPECT_EQ(std::get<std::int64_t>(d.Lookup("n")), 4);
  EXPECT_FALSE(toolkit::Dictionary().HasKey("stopButton"));
}

// Find takes a name and an index: the top menu is "about" with index 2, the same as
// Child("about"), and its nested entry is "about" with index 1; no entry has index 3.
TEST(Menu, EntriesAreFoundByNameAndIndexAndChoosingRunsTheBoundHandler) {
  toolkit::FailureReporter reporter;
  toolkit::Application application(reporter);
  toolkit::MenuBar bar;
  auto menu = std::make_unique<toolkit::MenuItem>();
  menu->name = "about";
  menu->index = 2;
  auto item = std::make_unique<toolkit::MenuItem>();
  item->name = "about";
  item->index = 1;
  menu->Append(std::move(item));
  bar.Append(std::move(menu));
  EXPECT_EQ(bar.Find("about", 2), bar.Child("about"));
  ASSERT_NE(bar.Find("about", 1), nullptr);
  EXPECT_EQ(bar.Find("about", 3), nullptr);

  std::vector<int> seen;
  // Handlers are registered by name; Choose calls the handler named like the entry and passes the
  // entry's index, and here both the handler and Choose return true.
  application.AddMenuHandler("about", [&](int index) {
    seen.push_back(index);
    return true;
  });
  EXPECT_TRUE(application.Choose(*bar.Find("about", 1)));
  EXPECT_EQ(seen, std::vector<int>{1});
}

}  // namespace
