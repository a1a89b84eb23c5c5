// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi/clock_out.h"

namespace {

using std::chrono::microseconds;

TEST(MidiClock, TwentyFourClocksABeatEachOnItsOwnShareOfTheBeat) {
  constexpr int64_t beat = 14994;  // 624.75 frames a clock
  struct Case {
    int64_t k, frame;
  } cases[] = {{0, 1000},
               {1, 1624},
               {2, 2249},
               {3, 2874},
               {4, 3499},
               {24, 1000 + beat},
               // the 24-bar pattern's last clock and its loop: no rounding adds up
               {24 * 96 - 1, 1000 + 96 * beat - 625},
               {24 * 96, 1000 + 96 * beat}};
  for (const Case& c : cases) EXPECT_EQ(midi::ClockFrame(1000, c.k, beat), c.frame) << c.k;
}

// Records the bytes; the host clock is the test's, one frame a microsecond.
struct Rig {
  struct Port final : midi::ClockPort {
    Rig& rig;
    explicit Port(Rig& r) : rig(r) {}
    void Send(unsigned char byte) override {
      std::lock_guard lock(rig.mutex);
      rig.bytes.push_back(byte);
    }
  };
  std::mutex mutex;
  std::vector<unsigned char> bytes;
  std::atomic<int64_t> now{0};
  midi::ClockOut clock{std::make_unique<Port>(*this),
                       {[](int64_t frame) { return microseconds(frame); },
                        [this] { return microseconds(now.load()); }},
                       2400};  // a clock every 100 frames

  // Waits for the clock's thread; a bound no correct run comes near.
  std::vector<unsigned char> WaitFor(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (bytes.size() >= count) return bytes;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(mutex);
    return bytes;
  }
};

TEST(MidiClock, StartThenTheClocksDueThenStop) {
  Rig rig;
  rig.now = 5000 + 1050;  // clocks 0..10 are due
  rig.clock.Start(5000);
  std::vector<unsigned char> want{midi::kStart};
  want.insert(want.end(), 11, midi::kClock);
  EXPECT_EQ(rig.WaitFor(want.size()), want);

  rig.clock.Stop();
  want.push_back(midi::kStop);
  EXPECT_EQ(rig.WaitFor(want.size()), want);
  // Stopped, the time passing sends nothing; a new start begins afresh.
  rig.now = 100000;
  rig.clock.Start(100000);
  want.push_back(midi::kStart);
  want.push_back(midi::kClock);
  EXPECT_EQ(rig.WaitFor(want.size()), want);
}

TEST(MidiClock, AStartWhileRunningStopsFirst) {
  Rig rig;
  rig.now = 1000;
  rig.clock.Start(1000);
  rig.WaitFor(2);
  rig.clock.Start(900);
  const std::vector<unsigned char> want{midi::kStart, midi::kClock, midi::kStop,
                                        midi::kStart, midi::kClock, midi::kClock};
  EXPECT_EQ(rig.WaitFor(want.size()), want);
}

}  // namespace
