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
  // Any thread; wait-free. What is mixed now is heard (or, with no device, would be): false
  // while a device has not yet taken over from the silent output.
  virtual bool Heard() const noexcept { return true; }
};

// One sound device as the device output drives it: SDL's, or a test's stand-in that pulls when
// the test says. It plays silence until it goes live; from then each pull mixes one block.
class Device {
 public:
  Device(Core& core, int bufferFrames);
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  virtual bool Ok() const = 0;
  virtual const std::string& Error() const = 0;
  // "pulseaudio", "alsa", ...
  virtual const std::string& Driver() const = 0;
  // The device has gone away (unplugged, its server stopped).
  virtual bool Lost() const = 0;

  int BufferFrames() const { return bufferFrames_; }
  int64_t Callbacks() const { return callbacks_.load(std::memory_order_relaxed); }
  // Callbacks that came so late that the server's buffer of about one block had run dry.
  int64_t Late() const { return late_.load(std::memory_order_relaxed); }
  // Any thread; wait-free. From its next callback the device mixes, or plays silence.
  void GoLive() { live_.store(true, std::memory_order_release); }
  void Retire() { live_.store(false, std::memory_order_release); }

 protected:
  // Audio thread; wait-free. Fills one block the device asked for.
  void Pull(float* interleavedStereo, int frames) noexcept;

 private:
  Core& core_;
  const int bufferFrames_;
  const int64_t periodNs_;
  std::atomic<bool> live_{false};
  std::atomic<int64_t> callbacks_{0};
  std::atomic<int64_t> late_{0};
  static_assert(std::atomic<bool>::is_always_lock_free);
  static_assert(std::atomic<int64_t>::is_always_lock_free);
  int64_t lastCallbackNs_ = 0;  // audio thread only
  int fadedIn_ = 0;             // audio thread only
};

// Makes a device for the device output; with none given, SDL2's default device.
using DeviceMaker = std::function<std::unique_ptr<Device>(Core& core, int bufferFrames)>;

// No sound, but the blocks come at the pace of the wall clock, measured from one absolute
// start, so no error accumulates and every sound lasts its true length.
std::unique_ptr<Output> MakeSilentOutput(Core& core, int bufferFrames);

// A device kept open and running for the engine's whole life. Until it pulls steadily (a sound
// server may take two seconds to start a new stream) nothing is mixed, since nothing would be
// heard; the turns closed meanwhile keep their distances on the clock and land from the
// device's first frame on, so presses made apart sound apart. With no usable device it runs the silent output for good and says
// so once; a device lost while running is reopened, or replaced by the silent output until it
// can be.
std::unique_ptr<Output> MakeDeviceOutput(Core& core, int bufferFrames,
                                         std::function<void(const std::string&)> notice,
                                         DeviceMaker makeDevice = nullptr);

}  // namespace audio::detail
