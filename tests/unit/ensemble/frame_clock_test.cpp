// SPDX-License-Identifier: GPL-3.0-or-later
#include "ensemble/frame_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/audio/engine.h"

namespace {

using ensemble::FrameClock;
using ensemble::HostTime;

constexpr int kRate = 44100;

HostTime Micros(double frames) {
  // At 44100 frames per second, 44100 frames come to 1,000,000 µs, rounded to whole microseconds.
  return HostTime(std::llround(frames * 1e6 / kRate));
}

// Blocks that leave exactly on time: frame F leaves at F frames' worth of microseconds.
void Steady(FrameClock& clock, int block, int64_t from, int count) {
  // Each block is stamped as leaving exactly at its first frame's time, so the clock sees no
  // jitter.
  for (int64_t f = from; f < from + int64_t{count} * block; f += block)
    clock.BlockLeftAt(f, block, Micros(static_cast<double>(f)));
}

TEST(FrameClock, AFrameIsHeardABlockAndTheLimitersDelayAfterItLeaves) {
  for (int block : {256, 512, 1024}) {
    SCOPED_TRACE(block);
    FrameClock clock([] { return HostTime(0); }, kRate);
    Steady(clock, block, 0, 40);
    const int64_t frame = 30000;
    const HostTime heard = clock.HeardAt(frame);
    // A frame is heard one block plus the limiter's delay after the frame itself. With 256-frame
    // blocks, frame 30000 is heard at frame 30256 plus that delay. The 1 µs margin covers
    // rounding.
    EXPECT_NEAR(heard.count(),
                Micros(static_cast<double>(frame + block + audio::kMasterDelayFrames)).count(), 1);
    // FrameHeardAt undoes HeardAt to the exact frame.
    EXPECT_EQ(clock.FrameHeardAt(heard), frame);
    // MixedUpTo is the frame just after the last block given: 40 blocks of 256 end at 10240.
    EXPECT_EQ(clock.MixedUpTo(), int64_t{40} * block);
  }
}

TEST(FrameClock, LateCallbacksAndAnEarlyOneMoveNothing) {
  FrameClock clock([] { return HostTime(0); }, kRate);
  Steady(clock, 256, 0, 40);
  const HostTime before = clock.HeardAt(10000);
  // A busy machine: most callbacks late, by up to 8 ms; one early, as a stream filling up.
  for (int64_t f = 40 * 256, i = 0; i < 100; ++i, f += 256) {
    // (i * 7919) % 8000 spreads the lateness over 0 to 7999 µs. Every fourth block, where i % 4 is
    // 0, arrives on time.
    const HostTime late((i * 7919) % 8000);
    clock.BlockLeftAt(f, 256, Micros(static_cast<double>(f)) + (i % 4 == 0 ? HostTime(0) : late));
  }
  // This block is stamped 5 ms before its frame's time.
  clock.BlockLeftAt(140 * 256, 256, Micros(140 * 256) - HostTime(5000));
  // Neither the late blocks nor the early one moves the frame-to-time mapping by more than 1 µs.
  EXPECT_NEAR(clock.HeardAt(10000).count(), before.count(), 1);
}

TEST(FrameClock, BeforeAnyBlockItCountsFromNow) {
  FrameClock clock([] { return HostTime(5'000'000); }, kRate);
  EXPECT_FALSE(clock.Running());
  // With no block yet, frame 0 is heard at the host clock's current time.
  EXPECT_EQ(clock.HeardAt(0), HostTime(5'000'000));
}

// The audio thread writes while the control side reads: every reading is whole.
TEST(FrameClock, ReadsWhileTheAudioThreadWritesAreWhole) {
  FrameClock clock([] { return HostTime(0); }, kRate);
  Steady(clock, 256, 0, 40);
  const HostTime expected = clock.HeardAt(1'000'000);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    int64_t f = 40 * 256;
    for (int i = 0; i < 20000; ++i, f += 256)
      clock.BlockLeftAt(f, 256, Micros(static_cast<double>(f)));
    done = true;
  });
  int reads = 0, torn = 0;
  // The reads == 0 term forces at least one read even if the audio thread finishes first.
  while (!done || reads == 0) {
    ++reads;
    // Steady blocks never change the mapping, so any reading more than 1 µs off can only come from
    // a read that mixed two writes.
    if (std::abs((clock.HeardAt(1'000'000) - expected).count()) > 1) ++torn;
  }
  audio.join();
  EXPECT_EQ(torn, 0) << "of " << reads;
}

}  // namespace
