// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "master_limiter.h"
#include "mixer.h"

namespace audio::detail {

// What every output drives: the mixer, the master limiter, then the tap, which so hears what
// the listener hears. Owns the voices; the control side adds and frees them under `mutex`, the
// audio thread never takes it.
struct Core {
  Mixer mixer;
  MasterLimiter limiter;
  // The limiter's smallest gain in the block last mixed, for anyone to read.
  std::atomic<float> limiterGain{1.0f};
  static_assert(std::atomic<float>::is_always_lock_free);
  std::function<void(const float*, int)> tap;
  std::mutex mutex;
  std::vector<std::unique_ptr<Voice>> voices;
  // Held by the device output's callback while it mixes, so two devices never mix at once.
  std::atomic<bool> handover{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  // Frames mixed since the engine was made: the clock that press logs and replays run on.
  std::atomic<int64_t> frames{0};
  static_assert(std::atomic<int64_t>::is_always_lock_free);

  // Turns: the control side groups the commands of one press (its handler and the pass after
  // it) so that they reach the voices at one block's first frame. Twice the turns closed, plus
  // one while a turn is open.
  std::atomic<uint64_t> turns{0};
  // The newest turn that has landed and the frame where it did: frame << 24 | turn % 2^24.
  std::atomic<uint64_t> landing{0};
  // Blocks that applied commands while a turn was still open, after holding them too long.
  std::atomic<uint64_t> forced{0};
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
  // A turn held open this long (a stalled disk, a modal box) lands as it stands.
  int64_t maxHeldFrames = 22050;
  int64_t heldFrames = 0;    // audio thread only
  uint64_t landedTurns = 0;  // audio thread only

  // Audio thread; wait-free. A seqlock read: the voices take their new commands only when no
  // turn was open and none closed while they read them; otherwise they keep the old ones.
  void Land(int frames) noexcept {
    const uint64_t before = turns.load(std::memory_order_acquire);
    // A command latched from an open turn was stored (release) after the turn opened, so its
    // acquire load makes the opening visible to the second look at `turns`: no fence needed.
    mixer.Latch();
    const bool whole = (before & 1) == 0 && turns.load(std::memory_order_relaxed) == before;
    if (!whole && heldFrames < maxHeldFrames) {
      heldFrames += frames;
      return;
    }
    if (!whole) forced.fetch_add(1, std::memory_order_relaxed);
    mixer.Commit();
    heldFrames = 0;
    if (const uint64_t closed = before / 2; closed != landedTurns) {
      landedTurns = closed;
      const auto at = static_cast<uint64_t>(this->frames.load(std::memory_order_relaxed));
      landing.store(at << 24 | (closed & 0xFFFFFF), std::memory_order_release);
    }
  }

  // Audio thread; wait-free (the tap promises not to block or allocate).
  void Render(float* out, int frames) noexcept {
    Land(frames);
    mixer.Render(out, frames);
    limiter.Process(out, frames);
    limiterGain.store(limiter.LastBlockGain(), std::memory_order_relaxed);
    if (tap) tap(out, frames);
    this->frames.fetch_add(frames, std::memory_order_release);
  }
  // Control side. Frees the voices that the audio thread has given back. Caller holds `mutex`.
  void Sweep();
};

// Something that pulls blocks from the Core on a thread of its own from construction to
// destruction.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::string Name() const = 0;
};

// No sound, but the blocks come at the pace of the wall clock, measured from one absolute
// start, so no error accumulates and every sound lasts its true length.
std::unique_ptr<Output> MakeSilentOutput(Core& core, int bufferFrames);

// SDL2's default device, kept open and running for the engine's whole life. With no usable
// device it runs the silent output instead and says so once; a device lost while running is
// reopened, or replaced by the silent output until it can be.
std::unique_ptr<Output> MakeDeviceOutput(Core& core, int bufferFrames,
                                         std::function<void(const std::string&)> notice);

}  // namespace audio::detail
