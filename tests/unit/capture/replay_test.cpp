// SPDX-License-Identifier: GPL-3.0-or-later
// A replay on the virtual clock: each press is given ahead of its frame and lands exactly on it,
// the main thread wakes only a few times a press, and a performer's press ends it.

#include "capture/replay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"
#include "platform/toolkit/worker.h"

namespace {

using capture::LoggedPress;
using capture::PressLog;

struct Landed {
  int64_t frame;
  std::string control;
  bool operator==(const Landed&) const = default;
};

// An engine that mixes blocks of `block` frames at the clock's pace: its frame count moves only
// when a block is done, as a device's does.
class ReplayBench {
 public:
  explicit ReplayBench(int block) : block_(block) {}

  int64_t Frame() {
    const auto frames = static_cast<int64_t>(std::floor(clock.Microseconds() * 44100.0 / 1e6));
    return frames / block_ * block_;
  }
  capture::Replay Make(PressLog log) {
    return capture::Replay(
        std::move(log), scheduler,
        [this](const std::string& control) {
          // The window tells the replay of every press, its own included, as the view does.
          if (replay != nullptr) replay->PerformerPressed();
          // The block under way now is mixed already: a turn for a frame in it lands after it.
          const int64_t mixing = Frame() + block_;
          landed.push_back({std::max(landAt_, mixing), control});
          ahead.push_back(landAt_ - mixing);
          landAt_ = 0;
          return true;
        },
        [this] { return Frame(); }, [this](int64_t frame) { landAt_ = frame; },
        [this] { return heard; });
  }
  // Runs the scheduler's passes as the view would, up to `until` microseconds.
  void RunUntil(double until) {
    while (scheduler.Active()) {
      const toolkit::Scheduler::Wait next = scheduler.Next();
      double at = clock.Microseconds();
      if (!next.now)
        at = next.onEvents ? at + toolkit::Scheduler::kHeartbeatMicroseconds : next.deadline;
      if (at > until) break;
      clock.Set(std::max(at, clock.Microseconds()));
      scheduler.RunPass();
      ++passes;
    }
    clock.Set(std::max(until, clock.Microseconds()));
  }

  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  capture::Replay* replay = nullptr;
  bool heard = true;  // the sound server pulls the stream
  std::vector<Landed> landed;
  std::vector<int64_t> ahead;  // frames from the end of the block being mixed to the landing
  int passes = 0;

 private:
  int block_;
  int64_t landAt_ = 0;
};

const PressLog kPerformance{{
    {0, "play"},
    {1, "part3"},       // within the start's own block
    {44100, "loop10"},  // on a block boundary only for some block sizes
    {44101, "with_text"},
    {100000, "stop10"},
    {100000, "part4"},  // two presses at one frame keep their order
    {300000, "stop"},
}};

TEST(Replay, EachPressLandsExactlyOnItsFrameShiftedByOneConstantWithAFewWakesAPress) {
  for (const int block : {64, 256, 512, 1024}) {
    SCOPED_TRACE("block " + std::to_string(block));
    ReplayBench bench(block);
    bench.clock.Set(1'234'567.0);  // the window shows some time after the engine started
    capture::Replay replay = bench.Make(kPerformance);
    bench.replay = &replay;
    std::vector<bool> ends;
    replay.OnEnd([&ends](bool byPerformer) { ends.push_back(byPerformer); });

    replay.Begin();
    ASSERT_EQ(bench.landed.size(), 1u);
    EXPECT_TRUE(replay.Running());
    bench.RunUntil(60e6);

    const int64_t base = bench.landed.front().frame;
    std::vector<Landed> expected;
    for (const LoggedPress& p : kPerformance.presses) expected.push_back({base + p.frame, p.control});
    EXPECT_EQ(bench.landed, expected);
    for (int64_t margin : bench.ahead) EXPECT_GE(margin, 0) << "a press given too late";
    EXPECT_FALSE(replay.Running());
    EXPECT_EQ(ends, std::vector<bool>{false});
    // No polling: a sleep until each press's time, and a short wait or two for its block.
    EXPECT_LE(bench.passes, 4 * static_cast<int>(kPerformance.presses.size())) << bench.passes;
  }
}

TEST(Replay, UntilTheSoundIsHeardItWaitsToBegin) {
  ReplayBench bench(256);
  bench.heard = false;  // a sound server slow to start the stream
  capture::Replay replay = bench.Make(kPerformance);
  bench.replay = &replay;
  replay.Begin();
  bench.RunUntil(1.9e6);
  EXPECT_TRUE(bench.landed.empty()) << "pressed before anything could be heard";
  EXPECT_TRUE(replay.Running());

  bench.heard = true;
  bench.RunUntil(60e6);
  ASSERT_EQ(bench.landed.size(), kPerformance.presses.size());
  const int64_t base = bench.landed.front().frame;
  EXPECT_GE(base, int64_t{1'900'000} * 441 / 10'000);
  for (std::size_t i = 0; i < bench.landed.size(); ++i) {
    EXPECT_EQ(bench.landed[i].frame, base + kPerformance.presses[i].frame) << i;
  }
  EXPECT_FALSE(replay.Running());
}

TEST(Replay, APerformersPressEndsItWhereItIs) {
  ReplayBench bench(256);
  capture::Replay replay = bench.Make(kPerformance);
  bench.replay = &replay;
  std::vector<bool> ends;
  replay.OnEnd([&ends](bool byPerformer) { ends.push_back(byPerformer); });
  replay.Begin();
  bench.RunUntil(1.5e6);  // loop10 and with_text have been pressed, stop10 not yet
  ASSERT_EQ(bench.landed.size(), 4u);

  replay.PerformerPressed();
  EXPECT_FALSE(replay.Running());
  EXPECT_EQ(ends, std::vector<bool>{true});
  bench.RunUntil(60e6);
  EXPECT_EQ(bench.landed.size(), 4u) << "the replay pressed on after the performer took over";
  replay.PerformerPressed();
  EXPECT_EQ(ends, std::vector<bool>{true}) << "told twice";
}

TEST(Replay, ALogOfOnePressEndsWithItAndAnEmptyLogPressesNothing) {
  ReplayBench bench(256);
  capture::Replay single = bench.Make(PressLog{{{0, "play"}}});
  int ends = 0;
  single.OnEnd([&ends](bool) { ++ends; });
  single.Begin();
  EXPECT_FALSE(single.Running());
  EXPECT_EQ(ends, 1);

  capture::Replay empty = bench.Make(PressLog{});
  empty.Begin();
  bench.RunUntil(10e6);
  EXPECT_FALSE(empty.Running());
  EXPECT_EQ(bench.landed.size(), 1u);
}

}  // namespace
