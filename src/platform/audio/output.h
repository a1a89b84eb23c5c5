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
#include "turns.h"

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

  // Turns of commands, landed at their frames between the mixer's runs.
  Turns turns;

  // Audio thread; wait-free (the tap promises not to block or allocate). Runs the mixer in
  // stretches, between the frames where turns land.
  void Render(float* out, int frames) noexcept {
    const int64_t first = this->frames.load(std::memory_order_relaxed);
    turns.BeginBlock(first, frames);
    for (int64_t at = first; at < first + frames;) {
      const int64_t until = turns.Land(mixer, at);
      mixer.Render(out + 2 * (at - first), static_cast<int>(until - at));
      at = until;
    }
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
