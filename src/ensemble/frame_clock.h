// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace ensemble {

using HostTime = std::chrono::microseconds;

// When each engine frame reaches the listener, on a host clock: the audio thread tells it every
// block as the block leaves for the device, and the control side turns frames into host times
// and back. A block is heard one block after it leaves (the sound server holds about one), and
// a command landed at frame F is heard from F + kMasterDelayFrames.
class FrameClock {
 public:
  // `now` reads the host clock; it is called on the audio thread and must be wait-free.
  FrameClock(std::function<HostTime()> now, int rate);

  // Audio thread, wait-free: the block of `frames` frames from `firstFrame` leaves now.
  void BlockLeaves(int64_t firstFrame, int frames) noexcept;
  // Same, at a given host time: for tests on the virtual clock.
  void BlockLeftAt(int64_t firstFrame, int frames, HostTime at) noexcept;

  // Any thread. False until a block has left.
  bool Running() const;
  // The frame after the last block that left: the soonest a command can still land.
  int64_t MixedUpTo() const { return mixedUpTo_.load(std::memory_order_acquire); }
  // The host time at which `frame` is heard, and the frame heard at `time`. Read from the last
  // blocks' times near their earliest: a callback can come late, when the machine is busy, but
  // never before the device asks, so the early ones are the true ones; one early outlier, as
  // when a stream first fills its buffer, moves nothing.
  HostTime HeardAt(int64_t frame) const;
  int64_t FrameHeardAt(HostTime time) const;
  HostTime Now() const { return now_(); }
  int Rate() const { return rate_; }

 private:
  // Host microseconds at which frame 0 would be heard, as the recent blocks tell it.
  double Origin() const;

  static constexpr int kBlocks = 127;
  // Each block's own reckoning of the origin, in 1/256 microseconds: one atomic word each, so a
  // reader never sees half of one.
  static_assert(std::atomic<int64_t>::is_always_lock_free);
  static_assert(std::atomic<uint64_t>::is_always_lock_free);

  std::function<HostTime()> now_;
  int rate_;
  std::array<std::atomic<int64_t>, kBlocks> origins_{};
  std::atomic<uint64_t> written_{0};
  std::atomic<int64_t> mixedUpTo_{0};
  uint64_t next_ = 0;  // audio thread only
};

// The host's monotonic clock in microseconds, the one Link's times are on (on Linux).
HostTime MonotonicNow();

}  // namespace ensemble
