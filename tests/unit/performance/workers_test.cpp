// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "expect.h"
#include "harness.h"

namespace {

using expect::Cat;
using expect::StartPlain;
using fixture::Harness;
using fixture::Log;

// Returns true only when the part and loop buttons of all fourteen cells are enabled; any one
// disabled button gives false, so a single locked cell counts as locked.
bool CellsUnlocked(Harness& h) {
  for (int n = 1; n <= 14; ++n) {
    if (!h.Enabled("part" + std::to_string(n)) || !h.Enabled("loop" + std::to_string(n))) return false;
  }
  return true;
}

// Runs 1 ms passes until the cells unlock; returns the virtual time from the worker's first turn.
double LockOut(Harness& h) {
  // This first pass is the worker's first turn, which plays the once sound and takes its start
  // time, so the measured span begins after it; the loop stops at 10000 passes, about ten seconds,
  // if the cells never unlock.
  h.Pass();
  const double t0 = h.clock.Microseconds();
  for (int i = 0; i < 10000 && !CellsUnlocked(h); ++i) h.Pass();
  return h.clock.Microseconds() - t0;
}

TEST(CellTimers, EachCellPlaysItsOnceSoundAndUnlocksAfterItsOwnTime) {
  // Cells n and n+7 share a time, indexed by (n-1) % 7: cell 1 waits 510000 µs, and cell 9 takes
  // index 1, 850000 µs. The values step by 340000 µs, each being (k + 0.5) × 340000 for k from 1
  // to 7.
  const double kLockOut[] = {510000, 850000, 1190000, 1530000, 1870000, 2210000, 2550000};
  for (int n = 1; n <= 14; ++n) {
    SCOPED_TRACE("cell " + std::to_string(n));
    Harness h;
    StartPlain(h);
    ASSERT_TRUE(h.Press("part" + std::to_string(n)));
    h.TakeLog();
    // Exact equality holds because passes move the clock in whole 1 ms steps and every lock-out is
    // a multiple of 10 ms, so the unlock must land on the very pass that reaches the time.
    EXPECT_EQ(LockOut(h), kLockOut[(n - 1) % 7]);
    const std::string once = "part" + std::to_string(n) + "once";
    // After the press, only the once sound's volume and play and then a single unlock are logged;
    // nothing else sounds or changes.
    EXPECT_EQ(h.TakeLog(), Cat({{once + ".Volume(100)", once + ".Play"}, expect::Unlock()}));
    EXPECT_FALSE(h.w().Find<toolkit::Worker>("Thread" + std::to_string(n)).IsRunning());
    EXPECT_FALSE(h.scheduler.Active());
  }
}

TEST(CellTimers, AnElapsedTimeExactlyEqualToTheLockOutEndsTheWait) {
  Harness h;
  StartPlain(h);
  ASSERT_TRUE(h.Press("part1"));
  h.Pass();  // first turn: plays and reads t0
  // 509999 µs after the first turn the wait still runs; the next microsecond makes the elapsed
  // time equal the lock-out, and equal ends the wait.
  h.Pass(509999);
  EXPECT_FALSE(CellsUnlocked(h));
  h.Pass(1);
  EXPECT_TRUE(CellsUnlocked(h));
}

TEST(CellTimers, StopDuringALockOutLeavesTheWorkerToUnlockOverASilentPattern) {
  Harness h;
  StartPlain(h);
  ASSERT_TRUE(h.Press("part7"));
  h.Pass();
  ASSERT_TRUE(h.Press("stop"));
  EXPECT_FALSE(h.Enabled("part1"));
  EXPECT_FALSE(h.Sound("part7once")->IsPlaying()) << "cell 7's once sound is its loop sound";
  // Stop left the cells locked; running idle lets the worker finish its 2.55 s wait, and its
  // unlock enables the cells even though the transport is stopped.
  h.RunIdle();
  EXPECT_TRUE(CellsUnlocked(h));
  for (int n = 1; n <= 14; ++n) EXPECT_FALSE(h.Enabled("stop" + std::to_string(n)));
  EXPECT_TRUE(h.Enabled("play"));
  EXPECT_FALSE(h.Enabled("stop"));
  EXPECT_FALSE(h.Sound("lefthands")->Looping());
}

TEST(CellTimers, StopAndStartDuringALockOutThenAnotherCellBothUnlock) {
  Harness h;
  StartPlain(h);
  ASSERT_TRUE(h.Press("part7"));  // 2.55 s
  h.Pass();
  ASSERT_TRUE(h.Press("stop"));
  ASSERT_TRUE(h.Press("play"));
  ASSERT_TRUE(h.Press("part1"));  // 0.51 s
  h.TakeLog();
  // 600 passes of 1 ms is past cell 1's 0.51 s but short of cell 7's 2.55 s, so only cell 1 has
  // unlocked and worker 7 still runs.
  for (int i = 0; i < 600; ++i) h.Pass();
  EXPECT_TRUE(CellsUnlocked(h)) << "cell 1's message came first";
  EXPECT_TRUE(h.w().Thread7().IsRunning());
  ASSERT_TRUE(h.Press("loop3"));
  EXPECT_FALSE(CellsUnlocked(h));
  // Cell 7's message arrives after the loop press locked the cells and unlocks them again, while
  // the loop sound keeps playing and its stop stays usable.
  h.RunIdle();
  EXPECT_TRUE(CellsUnlocked(h)) << "cell 7's later message unlocks again, over the loop";
  EXPECT_TRUE(h.Enabled("stop3"));
  EXPECT_TRUE(h.Sound("part3repeat")->Looping());
}

TEST(CellTimers, TheSameCellPressedAgainWhileItsWorkerRunsRestartsIt) {
  Harness h;
  StartPlain(h);
  ASSERT_TRUE(h.Press("part2"));
  // 400 ms is under cell 2's 850 ms, so the worker is still waiting when it is stopped and pressed
  // again.
  for (int i = 0; i < 400; ++i) h.Pass();
  ASSERT_TRUE(h.Press("stop"));
  ASSERT_TRUE(h.Press("play"));
  ASSERT_TRUE(h.Press("part2"));
  // The second press restarts the same worker: its wait is timed from the new first turn, the once
  // sound plays a second time, and nothing is reported.
  EXPECT_EQ(LockOut(h), 850000.0) << "the restarted run times from its own start";
  EXPECT_EQ(h.Sound("part2once")->Plays(), 2);
  EXPECT_TRUE(h.reports.empty());
}

TEST(InterfaceUpdates, OnlyThePresenceOfTheKeyCountsAndEmptyOrAbsentListsChangeNothing) {
  Harness h;
  StartPlain(h);
  ASSERT_TRUE(h.Press("part1"));
  h.TakeLog();
  auto& worker = h.w().Thread1();
  auto update = h.handlers.updates.at("Thread1_UserInterfaceUpdate");

  // The update handler is called directly: no list, an empty list and a dictionary without the key
  // all log nothing.
  update(h.w(), worker, nullptr);
  toolkit::Worker::Messages none;
  update(h.w(), worker, &none);
  toolkit::Worker::Messages skipped{toolkit::Dictionary({{"other", true}})};
  update(h.w(), worker, &skipped);
  EXPECT_TRUE(h.TakeLog().empty());

  toolkit::Worker::Messages falseValue{toolkit::Dictionary({{"stopButton", false}})};
  // A false value still unlocks, because only the key's presence is read.
  update(h.w(), worker, &falseValue);
  EXPECT_EQ(h.TakeLog(), expect::Unlock());

  toolkit::Worker::Messages two{toolkit::Dictionary({{"stopButton", true}}), toolkit::Dictionary(),
                                toolkit::Dictionary({{"stopButton", true}})};
  // Of three messages, the two carrying the key each unlock and the empty dictionary is ignored.
  update(h.w(), worker, &two);
  EXPECT_EQ(h.TakeLog(), Cat({expect::Unlock(), expect::Unlock()}));
}

TEST(InterfaceUpdates, TwoPostsInOneDeliveryApplyTheStoppedStateTwice) {
  Harness h;
  auto& worker = h.w().Thread15();
  worker.AddUserInterfaceUpdate({{"stopButton", true}});
  worker.AddUserInterfaceUpdate({{"stopButton", false}});
  // Both posts reach the text run's handler in one pass; the false value again counts only as the
  // key, giving the stopped state twice.
  h.Pass();
  EXPECT_EQ(h.TakeLog(), Cat({expect::StoppedState(), expect::StoppedState()}));
}

TEST(TextRun, PlaysTheRecordingWithThePatternUnderItAndEndsByItself) {
  Harness h;
  ASSERT_TRUE(h.Press("play"));
  h.TakeLog();
  // The first turn starts the recording at volume 70 and then the pattern; each later turn, while
  // the recording plays, sets the pattern's volume and looping again.
  h.Pass();
  EXPECT_EQ(h.TakeLog(), (Log{"ostinova_3_with_text.Volume(70)", "ostinova_3_with_text.Play",
                              "lefthands.Volume(100)", "lefthands.PlayLooping"}));
  h.Pass();
  EXPECT_EQ(h.TakeLog(), (Log{"lefthands.Volume(100)", "lefthands.PlayLooping"}));
  ASSERT_TRUE(h.Press("loop5"));
  h.Pass();
  h.TakeLog();

  h.Sound("ostinova_3_with_text")->Finish();
  // On the turn after the recording finishes, the run stops the pattern and every loop, including
  // cell 5's, then applies the stopped state, which selects no text.
  h.Pass();
  EXPECT_EQ(h.TakeLog(), Cat({expect::StopPatternAndLoops(), expect::StoppedState()}));
  EXPECT_FALSE(h.w().Thread15().IsRunning());
  EXPECT_FALSE(h.Sound("part5repeat")->Looping());
  EXPECT_TRUE(h.w().without_text().Value());
  EXPECT_FALSE(h.scheduler.Active());
}

TEST(TextRun, StopDuringTheRunSetsTheStoppedStateTwiceWithTheSameEnd) {
  Harness h;
  ASSERT_TRUE(h.Press("play"));
  h.Pass();
  h.Pass();
  h.TakeLog();
  ASSERT_TRUE(h.Press("stop"));
  EXPECT_FALSE(h.Sound("ostinova_3_with_text")->IsPlaying());
  // The stop handler's own stops and stopped state come first; the run's next turn then finds the
  // recording silent and repeats the same end.
  h.Pass();
  EXPECT_EQ(h.TakeLog(), Cat({expect::StopPatternAndLoops(), {"ostinova_3_with_text.Stop"},
                              expect::StoppedState(), expect::StopPatternAndLoops(),
                              expect::StoppedState()}));
  EXPECT_FALSE(h.scheduler.Active());
}

TEST(TextRun, ARecordingThatDoesNotAnswerPlayingEndsTheRunAtOnce) {
  Harness h;
  h.source.prepare["ostinova_3_with_text"] = [](fixture::RecordingSound& s) { s.NeverAnswersPlaying(); };
  ASSERT_TRUE(h.Press("play"));
  h.TakeLog();
  // A recording that never reports playing looks finished on the first turn, so the run ends
  // before the pattern starts; disabling stop is its last logged step.
  h.Pass();
  const Log log = h.TakeLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "lefthands.PlayLooping"), 0) << "the pattern never starts";
  EXPECT_EQ(log.back(), "stop.Enabled=0");
}

TEST(CellTimers, AOnceSoundThatCannotBeHadIsReportedAndTheLockOutStillEnds) {
  for (const std::string file : {"5.aif", "13.aif"}) {
    SCOPED_TRACE(file);
    // Cell 5 takes index 4, 1.87 s; cell 13 takes index 5, 2.21 s, the same time as cell 6.
    const int cell = file == "5.aif" ? 5 : 13;
    const double lockOut = cell == 5 ? 1870000 : 2210000;
    Harness h;
    h.source.failingFiles = {file};
    StartPlain(h);
    ASSERT_TRUE(h.Press("part" + std::to_string(cell)));
    h.TakeLog();
    h.Pass();
    ASSERT_EQ(h.reports.size(), 1u) << "reported at once, not after the lock-out";
    EXPECT_NE(h.reports[0].find("Thread" + std::to_string(cell) + "_Run"), std::string::npos);
    EXPECT_NE(h.reports[0].find("\"" + file + "\""), std::string::npos);
    h.Pass(lockOut - 1);
    EXPECT_FALSE(CellsUnlocked(h));
    h.Pass(1);
    EXPECT_TRUE(CellsUnlocked(h)) << "the lock-out runs its time from the failure";
    EXPECT_EQ(h.TakeLog(), expect::Unlock()) << "nothing sounds";
    EXPECT_FALSE(h.scheduler.Active());
    EXPECT_EQ(h.reports.size(), 1u);
  }
}

// A text run skips what it cannot obtain: without its recording it ends at once as the
// recording's end would; a loop sound missing at the end is left out of the stops. A pattern
// that cannot be had still ends the run on its first turn; the window then waits for stop.
TEST(TextRun, ADamagedItemIsSkippedOrEndsTheRunAndStopAlwaysGetsBackToTheStart) {
  const Log recordingStarts{"ostinova_3_with_text.Volume(70)", "ostinova_3_with_text.Play"};
  const Log patternTurn{"lefthands.Volume(100)", "lefthands.PlayLooping"};
  Log stopsWithout5 = expect::StopPatternAndLoops();
  // The damaged loop sound cannot be had, so its stop is absent from the run's closing stops.
  stopsWithout5.erase(std::find(stopsWithout5.begin(), stopsWithout5.end(), "part5repeat.Stop"));
  struct Case {
    std::string missing;
    Log expectedLog;     // from start to the run's end, the recording ending after the first turn
    bool endsByItself;   // the window returns to the stopped state with no press
  };
  const Case cases[] = {
      {"ostinova_3_with_text.mp3", Cat({expect::StopPatternAndLoops(), expect::StoppedState()}),
       true},
      {"bass .aiff", recordingStarts, false},
      {"5repeat.aif", Cat({recordingStarts, patternTurn, stopsWithout5, expect::StoppedState()}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    Harness h;
    h.source.failingFiles = {c.missing};
    ASSERT_TRUE(h.Press("play"));
    h.TakeLog();
    h.Pass();
    // With the recording damaged there is no sound to finish, so the run must end through its own
    // skip.
    if (auto* r = h.Sound("ostinova_3_with_text")) r->Finish();
    h.RunIdle();
    EXPECT_EQ(h.TakeLog(), c.expectedLog);
    EXPECT_FALSE(h.scheduler.Active());
    ASSERT_EQ(h.reports.size(), 1u);
    EXPECT_NE(h.reports[0].find("Thread15_Run"), std::string::npos);
    EXPECT_NE(h.reports[0].find(c.missing), std::string::npos);
    // Play is enabled only when the run returned the window to the stopped state; otherwise stop
    // is still the way back.
    EXPECT_EQ(h.Enabled("play"), c.endsByItself);
    EXPECT_EQ(h.Enabled("stop"), !c.endsByItself);
    if (!c.endsByItself) {
      ASSERT_TRUE(h.Press("stop"));
    }
    // Pressing alone proves nothing: a press that fails returns true as well.
    EXPECT_TRUE(h.Enabled("play"));
    EXPECT_FALSE(h.Enabled("stop"));
    EXPECT_TRUE(h.w().without_text().Value());
    EXPECT_FALSE(h.Enabled("part1"));
    // A fresh start after the stopped state shows the window can begin a performance again.
    ASSERT_TRUE(h.Press("play"));
    EXPECT_TRUE(h.Enabled("stop")) << "the next start begins a performance";
  }
}

// Stop, then a plain start before the old run's next turn, however late that turn comes: the
// old run stands down, and the new performance keeps its pattern and its playing state.
TEST(TextRun, ARunOutlivedByAStopAndALaterStartTouchesNothing) {
  for (int turnsBeforeStop : {0, 1, 3}) {
    SCOPED_TRACE(std::to_string(turnsBeforeStop) + " turns before stop");
    Harness h;
    ASSERT_TRUE(h.Press("play"));
    for (int i = 0; i < turnsBeforeStop; ++i) h.Pass();
    ASSERT_TRUE(h.Press("stop"));
    // The stopped state selected no text, so this start is plain and does not start a new text
    // run.
    ASSERT_TRUE(h.Press("play"));  // "no text" is chosen now
    h.TakeLog();
    // The old run's late turn sees a newer start and stands down, logging nothing and leaving the
    // pattern looping.
    h.Pass(50000);
    EXPECT_TRUE(h.TakeLog().empty()) << "no sound and no control touched";
    EXPECT_FALSE(h.w().Thread15().IsRunning());
    EXPECT_TRUE(h.Sound("lefthands")->Looping());
    EXPECT_TRUE(h.Enabled("stop"));
    EXPECT_FALSE(h.Enabled("play"));
    EXPECT_TRUE(CellsUnlocked(h));
    // Running until idle shows that no later message undoes the new performance.
    h.RunIdle();
    EXPECT_TRUE(h.Enabled("stop"));
    EXPECT_TRUE(h.reports.empty());
  }
}

TEST(TextRun, StopTextAndStartBeforeTheRunsNextTurnRestartsItWithoutAnError) {
  Harness h;
  ASSERT_TRUE(h.Press("play"));
  h.Pass();
  ASSERT_TRUE(h.Press("stop"));
  ASSERT_TRUE(h.w().Select("with_text"));
  ASSERT_TRUE(h.Press("play"));
  h.TakeLog();
  // Selecting text before the start makes this a new run, so the turn begins the recording and
  // pattern afresh instead of standing down.
  h.Pass();
  EXPECT_EQ(h.TakeLog(), (Log{"ostinova_3_with_text.Volume(70)", "ostinova_3_with_text.Play",
                              "lefthands.Volume(100)", "lefthands.PlayLooping"}));
  EXPECT_TRUE(h.w().Thread15().IsRunning());
  EXPECT_TRUE(h.reports.empty());
  EXPECT_TRUE(h.Enabled("stop"));
}

}  // namespace
