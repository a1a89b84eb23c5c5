// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/engine.h"

namespace ensemble {

FrameClock::FrameClock(std::function<HostTime()> now, int rate)
    : now_(std::move(now)), rate_(rate) {}

void FrameClock::BlockLeaves(int64_t firstFrame, int frames) noexcept {
  BlockLeftAt(firstFrame, frames, now_());
}

// The origin is the host time at which frame 0 would be heard: the block is heard `frames` later
// plus the master delay, minus `firstFrame` frames. For example, at 44100 Hz each 441 frames move
// it by 10000 µs.
void FrameClock::BlockLeftAt(int64_t firstFrame, int frames, HostTime at) noexcept {
  const double origin =
      static_cast<double>(at.count()) +
      static_cast<double>(frames + audio::kMasterDelayFrames - firstFrame) * 1e6 / rate_;
  // Stored ×256 and rounded into the ring slot `next_ % kBlocks`. A relaxed store is enough
  // because the release on `written_` publishes it.
  origins_[next_ % kBlocks].store(static_cast<int64_t>(std::llround(origin * 256)),
                                  std::memory_order_relaxed);
  ++next_;
  // Both stores come after the slot's write, so a reader that acquires `written_` sees every slot
  // it counts.
  mixedUpTo_.store(firstFrame + frames, std::memory_order_release);
  written_.store(next_, std::memory_order_release);
}

bool FrameClock::Running() const {
  return written_.load(std::memory_order_acquire) > 0;
}

double FrameClock::Origin() const {
  const uint64_t written = written_.load(std::memory_order_acquire);
  std::vector<double> origins;
  origins.reserve(kBlocks);
  // Until 127 blocks have left, only the filled slots are read. After that, every slot holds one
  // of the last 127 blocks.
  for (uint64_t i = 0; i < std::min<uint64_t>(written, kBlocks); ++i) {
    origins.push_back(static_cast<double>(origins_[i].load(std::memory_order_relaxed)) / 256);
  }
  // With no block yet, frame 0 is taken as heard now.
  if (origins.empty()) return static_cast<double>(now_().count());
  // With 127 slots, index 25 is picked, the 26th smallest. Late callbacks fall above it, and up to
  // 25 early outliers cannot move it.
  const auto early = origins.begin() + static_cast<std::ptrdiff_t>(origins.size() / 5);
  std::nth_element(origins.begin(), early, origins.end());
  return *early;
}

HostTime FrameClock::HeardAt(int64_t frame) const {
  return HostTime(std::llround(Origin() + static_cast<double>(frame) * 1e6 / rate_));
}

int64_t FrameClock::FrameHeardAt(HostTime time) const {
  // This is the inverse of HeardAt, on the same origin.
  return std::llround((static_cast<double>(time.count()) - Origin()) * rate_ / 1e6);
}

HostTime MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return HostTime(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

}  // namespace ensemble
