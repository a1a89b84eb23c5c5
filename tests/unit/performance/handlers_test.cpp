// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

namespace {

using expect::Buttons;
using expect::Cat;
using expect::LoopItem;
using expect::StartPlain;
using fixture::Harness;
using fixture::Log;

// A fresh harness has opened no file, holds none of the sound::kItemCount items and has no live
// worker, so every sound is fetched only when a handler first reaches it.
TEST(Transport, StartUpLoadsNoSoundAndStartsNoWorker) {
  Harness h;
  EXPECT_TRUE(h.source.opens.empty());
  for (std::size_t i = 0; i < sound::kItemCount; ++i) EXPECT_FALSE(h.bank.Loaded(static_cast<sound::Item>(i)));
  EXPECT_FALSE(h.scheduler.Active());
}

TEST(Transport, StartWithNoTextLoopsThePatternInOrderAndStartsNoWorker) {
  Harness h;
  h.w().without_text().Value(true);
  // Clears the log so the choice of "no text" above is not counted among the changes the press
  // makes.
  h.TakeLog();
  ASSERT_TRUE(h.Press("play"));
  // The order is part then loop buttons unlocked, both text choices locked, the pattern's volume
  // set before it loops, then play and stop swapped; the fourteen cell stops stay disabled.
  EXPECT_EQ(h.TakeLog(), Cat({Buttons("part", true), Buttons("loop", true),
                              {"with_text.Enabled=0", "without_text.Enabled=0",
                               "lefthands.Volume(100)", "lefthands.PlayLooping", "play.Enabled=0",
                               "stop.Enabled=1"}}));
  EXPECT_FALSE(h.scheduler.Active());
  EXPECT_TRUE(h.Sound("lefthands")->Looping());
  for (int n = 1; n <= 14; ++n) EXPECT_FALSE(h.Enabled("stop" + std::to_string(n)));
}

// With no text option chosen first, play still swaps the buttons but sets no volume and loops
// nothing; Thread15 is left running and the handler opens no file.
TEST(Transport, StartAtLaunchRunsTheTextVersionAndPlaysNothingItself) {
  Harness h;
  ASSERT_TRUE(h.Press("play"));
  EXPECT_EQ(h.TakeLog(), Cat({Buttons("part", true), Buttons("loop", true),
                              {"with_text.Enabled=0", "without_text.Enabled=0", "play.Enabled=0",
                               "stop.Enabled=1"}}));
  EXPECT_TRUE(h.w().Thread15().IsRunning());
  EXPECT_TRUE(h.source.opens.empty()) << "the handler touches no sound";
}

TEST(Transport, StopSilencesEverythingInOrderAndLeavesNoTextChosen) {
  Harness h;
  StartPlain(h);
  ASSERT_TRUE(h.Press("loop4"));
  h.TakeLog();
  ASSERT_TRUE(h.Press("stop"));
  // Stop runs the pattern, the fourteen loop items in cell order, the text recording, then the 48
  // changes of the stopped state.
  EXPECT_EQ(h.TakeLog(), Cat({expect::StopPatternAndLoops(), {"ostinova_3_with_text.Stop"},
                              expect::StoppedState()}));
  EXPECT_FALSE(h.Sound("lefthands")->Looping());
  EXPECT_FALSE(h.Sound("part4repeat")->Looping());
  EXPECT_TRUE(h.w().without_text().Value());
  EXPECT_FALSE(h.w().with_text().Value());
  // The first stop fetched every item it stops, each opened exactly once.
  EXPECT_EQ(h.source.opens.size(), 16u);
  // Sixteen is lefthands, fourteen loop items and the text recording; lefthands and part4repeat,
  // already used before the stop, still count one each, so a fetched item is kept and reused.
  for (const auto& [file, count] : h.source.opens) EXPECT_EQ(count, 1) << file;
}

// Each cell gets a fresh harness; LoopItem maps cells 6, 7, 13 and 14 to their once sound, the
// rest to their repeat sound.
TEST(CellButtons, EachKindAppliesItsChangesInOrderForEveryCell) {
  for (int n = 1; n <= 14; ++n) {
    SCOPED_TRACE("cell " + std::to_string(n));
    const std::string c = std::to_string(n);
    Harness h;
    StartPlain(h);

    ASSERT_TRUE(h.Press("loop" + c));
    EXPECT_EQ(h.TakeLog(), Cat({{LoopItem(n) + ".Volume(100)", LoopItem(n) + ".PlayLooping"},
                                Buttons("part", false), Buttons("loop", false),
                                {"stop" + c + ".Enabled=1"}}));
    for (int m = 1; m <= 14; ++m) {
      EXPECT_EQ(h.Enabled("stop" + std::to_string(m)), m == n) << "only this cell's stop is usable";
    }
    EXPECT_TRUE(h.Sound(LoopItem(n))->Looping());

    ASSERT_TRUE(h.Press("stop" + c));
    // Stop undoes loop in the opposite button order: loop buttons before part buttons.
    EXPECT_EQ(h.TakeLog(), Cat({{LoopItem(n) + ".Stop"}, Buttons("loop", true),
                                Buttons("part", true), {"stop" + c + ".Enabled=0"}}));
    EXPECT_FALSE(h.Sound(LoopItem(n))->Looping());

    ASSERT_TRUE(h.Press("part" + c));
    // A part press only locks the buttons and starts Thread<n>; checking all fifteen workers shows
    // no other one started.
    EXPECT_EQ(h.TakeLog(), Cat({Buttons("part", false), Buttons("loop", false)}));
    EXPECT_TRUE(h.w().Find<toolkit::Worker>("Thread" + c).IsRunning());
    for (int m = 1; m <= 15; ++m) {
      if (m != n) {
        EXPECT_FALSE(h.w().Find<toolkit::Worker>("Thread" + std::to_string(m)).IsRunning());
      }
    }
  }
}

// Cell 6 loops its once sound, so stop6 silences the same item a part6 press plays once.
TEST(CellButtons, StopOfACellWhoseLoopIsItsOnceSoundCutsAOncePlayShort) {
  Harness h;
  StartPlain(h);
  ASSERT_TRUE(h.Press("part6"));
  // Lets Thread6 run so the once play has begun before the stop.
  h.Pass();
  EXPECT_TRUE(h.Sound("part6once")->PlayingOnce());
  h.w().stop6().Enabled(true);  // reachable when a stale unlock came in; forced here
  ASSERT_TRUE(h.Press("stop6"));
  EXPECT_FALSE(h.Sound("part6once")->IsPlaying());
}

// The logs are those of intact files less the item that cannot be had: every other step is taken
// in its order, and the press is reported once, naming each skipped item with its file.
TEST(Failures, StartAndStopSkipWhatTheyCannotObtainAndTakeEveryOtherStep) {
  struct Case {
    std::set<std::string> failing;
    std::string action;
    Log expectedLog;
    std::vector<std::string> named;  // in the one report
  };
  const Log stoppedState = expect::StoppedState();
  Log stopAll = Cat({expect::StopPatternAndLoops(), {"ostinova_3_with_text.Stop"}});
  // Drops the single "<item>.Stop" entry of each item that cannot be had, leaving every other step
  // in place.
  auto without = [](Log log, std::initializer_list<std::string> items) {
    for (const auto& item : items) log.erase(std::find(log.begin(), log.end(), item + ".Stop"));
    return log;
  };
  // Several failing files still yield one report, which counts them, e.g. "3 items skipped", and
  // names each file in quotes.
  const Case cases[] = {
      {{"bass .aiff"},
       "play",
       Cat({Buttons("part", true), Buttons("loop", true),
            {"with_text.Enabled=0", "without_text.Enabled=0", "play.Enabled=0", "stop.Enabled=1"}}),
       {"play_Action", "lefthands", "\"bass .aiff\""}},
      {{"3repeat.aif"},
       "stop",
       Cat({without(stopAll, {"part3repeat"}), stoppedState}),
       {"stop_Action", "part3repeat", "\"3repeat.aif\""}},
      {{"ostinova_3_with_text.mp3"},
       "stop",
       Cat({without(stopAll, {"ostinova_3_with_text"}), stoppedState}),
       {"stop_Action", "\"ostinova_3_with_text.mp3\""}},
      {{"bass .aiff", "6.aif", "12repeat.aif"},
       "stop",
       Cat({without(stopAll, {"lefthands", "part6once", "part12repeat"}), stoppedState}),
       {"stop_Action", "3 items skipped", "\"bass .aiff\"", "\"6.aif\"", "\"12repeat.aif\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " with " + *c.failing.begin());
    Harness h;
    h.source.failingFiles = c.failing;
    h.w().without_text().Value(true);
    // A stop case plays first and then clears its reports, so only the stop's own report is
    // counted.
    if (c.action == "stop") {
      ASSERT_TRUE(h.Press("play"));
      h.reports.clear();
    }
    h.TakeLog();
    ASSERT_TRUE(h.Press(c.action));
    EXPECT_EQ(h.TakeLog(), c.expectedLog);
    ASSERT_EQ(h.reports.size(), 1u);
    for (const auto& name : c.named) EXPECT_NE(h.reports[0].find(name), std::string::npos) << name;
    // Every report also carries the resources path the file was sought under.
    EXPECT_NE(h.reports[0].find("/resources"), std::string::npos);
  }
}

TEST(Failures, AnItemThatFailedStaysAbsentAndEveryPressStillStartsAndStops) {
  Harness h;
  h.source.failingFiles = {"bass .aiff"};
  h.w().without_text().Value(true);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(h.Press("play"));
    EXPECT_TRUE(h.Enabled("stop"));
    EXPECT_FALSE(h.Enabled("play"));
    ASSERT_TRUE(h.Press("stop"));
    EXPECT_TRUE(h.Enabled("play"));
    EXPECT_FALSE(h.Enabled("stop"));
  }
  // Two rounds of play and stop give four reports: the first from the failed open, the rest
  // because the item is remembered as absent rather than opened again, which the single open of
  // the file confirms.
  ASSERT_EQ(h.reports.size(), 4u);
  EXPECT_NE(h.reports[0].find("PlatformFailure"), std::string::npos);
  EXPECT_NE(h.reports[1].find("NilObjectFailure"), std::string::npos) << "not opened again";
  EXPECT_EQ(h.source.opens["bass .aiff"], 1);
}

// With the loop item missing, loop2 neither logs nor moves a button and reports part2repeat once.
TEST(Failures, AnAbsentLoopSoundChangesNoButton) {
  Harness h;
  h.source.failingFiles = {"2repeat.aif"};
  StartPlain(h);
  ASSERT_TRUE(h.Press("loop2"));
  EXPECT_TRUE(h.TakeLog().empty());
  EXPECT_TRUE(h.Enabled("part2"));
  EXPECT_FALSE(h.Enabled("stop2"));
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_NE(h.reports[0].find("part2repeat"), std::string::npos);

  // Forces the state a working loop2 would leave, to show that stop2 on an absent item also
  // changes nothing and adds one more report.
  h.w().stop2().Enabled(true);
  h.w().part2().Enabled(false);
  h.TakeLog();
  ASSERT_TRUE(h.Press("stop2"));
  EXPECT_TRUE(h.TakeLog().empty());
  EXPECT_TRUE(h.Enabled("stop2"));
  EXPECT_FALSE(h.Enabled("part2"));
  EXPECT_EQ(h.reports.size(), 2u);
}

// A name the window does not have, or a control with no button, fails the test that reads it
// with the name, rather than crashing the whole program.
TEST(Harness, ReadingAMissingButtonFailsWithItsName) {
  Harness h;
  // "plya" is no control and Thread7 is a worker with no button; each read fails the test with a
  // message holding the name.
  EXPECT_NONFATAL_FAILURE(h.Enabled("plya"), "plya");
  EXPECT_NONFATAL_FAILURE(h.Enabled("Thread7"), "Thread7");
}

}  // namespace
