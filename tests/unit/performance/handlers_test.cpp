#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "expect.h"
#include "harness.h"

namespace {

using expect::Buttons;
using expect::Cat;
using expect::LoopItem;
using expect::StartPlain;
using fixture::Harness;
using fixture::Log;

TEST(Transport, StartUpLoadsNoSoundAndStartsNoWorker) {
  Harness h;
  EXPECT_TRUE(h.source.opens.empty());
  for (std::size_t i = 0; i < sound::kItemCount; ++i) EXPECT_FALSE(h.bank.Loaded(static_cast<sound::Item>(i)));
  EXPECT_FALSE(h.scheduler.Active());
}

TEST(Transport, StartWithNoTextLoopsThePatternInOrderAndStartsNoWorker) {
  Harness h;
  h.w().without_text().Value(true);
  h.TakeLog();
  ASSERT_TRUE(h.Press("play"));
  EXPECT_EQ(h.TakeLog(), Cat({Buttons("part", true), Buttons("loop", true),
                              {"with_text.Enabled=0", "without_text.Enabled=0",
                               "lefthands.Volume(100)", "lefthands.PlayLooping", "play.Enabled=0",
                               "stop.Enabled=1"}}));
  EXPECT_FALSE(h.scheduler.Active());
  EXPECT_TRUE(h.Sound("lefthands")->Looping());
  for (int n = 1; n <= 14; ++n) EXPECT_FALSE(h.Enabled("stop" + std::to_string(n)));
}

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
  EXPECT_EQ(h.TakeLog(), Cat({expect::StopPatternAndLoops(), {"ostinova_3_with_text.Stop"},
                              expect::StoppedState()}));
  EXPECT_FALSE(h.Sound("lefthands")->Looping());
  EXPECT_FALSE(h.Sound("part4repeat")->Looping());
  EXPECT_TRUE(h.w().without_text().Value());
  EXPECT_FALSE(h.w().with_text().Value());
  // The first stop fetched every item it stops, each opened exactly once.
  EXPECT_EQ(h.source.opens.size(), 16u);
  for (const auto& [file, count] : h.source.opens) EXPECT_EQ(count, 1) << file;
}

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
    EXPECT_EQ(h.TakeLog(), Cat({{LoopItem(n) + ".Stop"}, Buttons("loop", true),
                                Buttons("part", true), {"stop" + c + ".Enabled=0"}}));
    EXPECT_FALSE(h.Sound(LoopItem(n))->Looping());

    ASSERT_TRUE(h.Press("part" + c));
    EXPECT_EQ(h.TakeLog(), Cat({Buttons("part", false), Buttons("loop", false)}));
    EXPECT_TRUE(h.w().Find<toolkit::Worker>("Thread" + c).IsRunning());
    for (int m = 1; m <= 15; ++m) {
      if (m != n) {
        EXPECT_FALSE(h.w().Find<toolkit::Worker>("Thread" + std::to_string(m)).IsRunning());
      }
    }
  }
}

TEST(CellButtons, StopOfACellWhoseLoopIsItsOnceSoundCutsAOncePlayShort) {
  Harness h;
  StartPlain(h);
  ASSERT_TRUE(h.Press("part6"));
  h.Pass();
  EXPECT_TRUE(h.Sound("part6once")->PlayingOnce());
  h.w().stop6().Enabled(true);  // reachable when a stale unlock came in; forced here
  ASSERT_TRUE(h.Press("stop6"));
  EXPECT_FALSE(h.Sound("part6once")->IsPlaying());
}

TEST(Failures, AFailedStartKeepsWhatItDidAndIsReportedOnceNamingTheSoundAndFile) {
  Harness h;
  h.source.failingFiles = {"bass .aiff"};
  h.w().without_text().Value(true);
  ASSERT_TRUE(h.Press("play"));
  for (int n = 1; n <= 14; ++n) {
    EXPECT_TRUE(h.Enabled("part" + std::to_string(n)));
    EXPECT_TRUE(h.Enabled("loop" + std::to_string(n)));
  }
  EXPECT_FALSE(h.Enabled("with_text"));
  EXPECT_FALSE(h.Enabled("without_text"));
  EXPECT_TRUE(h.Enabled("play"));
  EXPECT_FALSE(h.Enabled("stop"));
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_NE(h.reports[0].find("play_Action"), std::string::npos);
  EXPECT_NE(h.reports[0].find("lefthands"), std::string::npos);
  EXPECT_NE(h.reports[0].find("\"bass .aiff\""), std::string::npos);
  EXPECT_NE(h.reports[0].find("/resources"), std::string::npos);

  // The item stays absent: the next press fails again without touching the file.
  ASSERT_TRUE(h.Press("play"));
  EXPECT_EQ(h.reports.size(), 2u);
  EXPECT_NE(h.reports[1].find("NilObjectFailure"), std::string::npos);
  EXPECT_EQ(h.source.opens["bass .aiff"], 1);
}

TEST(Failures, AFailedStopStopsTheSoundsBeforeTheFailingOneAndChangesNoControl) {
  Harness h;
  h.source.failingFiles = {"3repeat.aif"};
  StartPlain(h);
  ASSERT_TRUE(h.Press("stop"));
  EXPECT_EQ(h.TakeLog(), (Log{"lefthands.Stop", "part1repeat.Stop", "part2repeat.Stop"}));
  EXPECT_TRUE(h.Enabled("stop"));
  EXPECT_FALSE(h.Enabled("play"));
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_NE(h.reports[0].find("3repeat.aif"), std::string::npos);
}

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
  EXPECT_NONFATAL_FAILURE(h.Enabled("plya"), "plya");
  EXPECT_NONFATAL_FAILURE(h.Enabled("Thread7"), "Thread7");
}

}  // namespace
