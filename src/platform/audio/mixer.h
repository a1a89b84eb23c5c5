// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "pcm.h"

namespace audio::detail {

// Every stop, restart and volume change is spread over this many frames (5 ms) so none clicks.
constexpr int kRampFrames = 220;

// One sound's voice. The control side (any thread) writes a single atomic command word; the
// audio thread reads it at the first frame of each block and answers through `finished_`.
// A voice whose play head catches up with its decoder holds its place in silence and goes on
// from the very next frame: it never skips, repeats or invents a frame. The decoder starts a
// decoded head ahead and runs far faster than the play head, and a loop's end is known before
// the play head reaches it, so its wrap always finds frame 0 decoded and never waits.
class Voice {
 public:
  Voice(std::shared_ptr<Pcm> pcm, std::unique_ptr<Feed> feed);

  // Any thread; lock-free.
  void Play(bool looping) noexcept;
  // Any thread; lock-free.
  void Stop() noexcept;
  // Any thread; lock-free.
  void SetVolume(int volume) noexcept;
  // Any thread; wait-free.
  int Volume() const noexcept;
  // Any thread; wait-free.
  bool IsPlaying() const noexcept;
  // Any thread; wait-free. The main play head's frame as of the last block, or -1 when none.
  int64_t PlayPosition() const noexcept { return position_.load(std::memory_order_acquire); }
  // Any thread; wait-free. The length in frames, or -1 while the decoder has not counted it.
  int64_t Length() const noexcept { return pcm_->Total(); }
  // Any thread; wait-free. The voice's decoding thread, null when Open decoded the whole sound.
  Feed* Decoding() const noexcept { return feed_.get(); }
  // Any thread; lock-free. The sound is gone: the voice fades out and then gives itself back.
  void Detach() noexcept;
  // Any thread; wait-free.
  bool Released() const noexcept { return released_.load(std::memory_order_acquire); }

  // Audio thread; wait-free. Reads the command the next Commit hands to Render.
  void Latch() noexcept { latched_ = command_.load(std::memory_order_acquire); }
  // Audio thread; wait-free. From here on Render acts on the command last latched.
  void Commit() noexcept { committed_ = latched_; }
  // Any thread; wait-free. The newest command, as a turn closing copies it.
  uint64_t NewestWord() const noexcept { return command_.load(std::memory_order_acquire); }
  // Audio thread; wait-free. From here on Render acts on `word`, a command copied earlier.
  void Take(uint64_t word) noexcept { committed_ = word; }
  // Audio thread; wait-free. Mixes into `out` by the committed command; returns true once
  // detached and silent. Calls `ended`, if set, right after a play-once has reached its end.
  bool Render(double* out, int frames, const std::function<void()>& ended) noexcept;
  // Audio thread; wait-free. Whether mixing `frames` now would find the decoder behind.
  bool Starved(int frames) const noexcept;
  // Audio thread; wait-free.
  void MarkReleased() noexcept { released_.store(true, std::memory_order_release); }

 private:
  struct Playhead {
    bool active = false;
    bool looping = false;
    uint32_t generation = 0;
    int64_t position = 0;
    float gain = 0;  // a tail ramps this to zero; the main playhead uses the voice's gain
    float step = 0;
    int rampLeft = 0;
  };
  static constexpr int kTails = 4;

  // Audio thread; wait-free. Hands the main playhead to a tail that ramps it to silence.
  void FadeOutMain() noexcept;
  // Audio thread; wait-free. Mixes up to `frames` of `playhead`, walking `gain` by `step`
  // while `rampLeft` lasts and landing exactly on `rampEnd`; returns the frames it advanced.
  int Mix(Playhead& playhead, double* out, int frames, float& gain, float step, int& rampLeft,
          float rampEnd) noexcept;
  template <class T>
  int MixAs(Playhead& playhead, double* out, int frames, float& gain, float step, int& rampLeft,
            float rampEnd) noexcept;
  // Audio thread; wait-free. Tells the Pcm where this block will read, before it reads.
  void PublishReading(int frames) noexcept;
  // Audio thread; wait-free. A play-once of `generation` has played its last frame: from here
  // IsPlaying answers false. The one place where an end-of-sound notice to the main thread
  // belongs (it must be lock-free and allocate nothing).
  void PublishEnd(uint32_t generation, const std::function<void()>& ended) noexcept;

  std::shared_ptr<Pcm> pcm_;
  std::unique_ptr<Feed> feed_;  // after pcm_: stops decoding before the samples go

  std::atomic<uint64_t> command_;
  std::atomic<uint32_t> finished_{0};  // the generation whose play-once reached its end
  std::atomic<bool> released_{false};
  std::atomic<int64_t> position_{-1};  // stored once per block by the audio thread
  static_assert(std::atomic<int64_t>::is_always_lock_free);
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
  static_assert(std::atomic<uint32_t>::is_always_lock_free);
  static_assert(std::atomic<bool>::is_always_lock_free);

  // Audio thread only; allocated with the voice, before the audio thread can see it.
  uint64_t latched_;
  uint64_t committed_;
  uint32_t seenGeneration_ = 0;
  Playhead main_;
  std::array<Playhead, kTails> tails_;
  float gain_ = 1.0f;
  float gainTarget_ = 1.0f;
  float gainStep_ = 0;
  int gainRampLeft_ = 0;
};

// The voices the audio thread walks. Slots are claimed by the control side and cleared by the
// audio thread once a detached voice has gone silent; neither side waits for the other.
class Mixer {
 public:
  static constexpr int kMaxVoices = 1024;

  // Set before any output runs; called on the audio thread when a play-once ends. It must be
  // wait-free itself: it hands the news to the main thread.
  std::function<void()> ended;

  // Control side; the caller serialises Add. Lock-free.
  bool Add(Voice* voice) noexcept;
  // Audio thread; wait-free. Whether any voice would find its decoder behind in the next
  // `frames`; an offline render waits on it, a real-time one never does.
  bool Starved(int frames) const noexcept;
  // Stands in a copy of the commands for a slot with no voice, or a detached one: a detach is
  // final and lands by Latch alone, so a copy never outlives the voice it names.
  static constexpr uint64_t kNoCommand = ~uint64_t{0};
  // Control side, under the Core's mutex so no voice is freed meanwhile; lock-free. Copies each
  // slot's newest command into `words` and returns how many slots it copied.
  int Copy(uint64_t* words) const noexcept;
  // Audio thread; wait-free. The voices take the commands a Copy made, as Commit would.
  void Take(const uint64_t* words, int count) noexcept;
  // Audio thread; wait-free. Every voice reads its command for the coming block.
  void Latch() noexcept;
  // Audio thread; wait-free. The commands latched become the ones Render acts on; without a
  // Commit the voices go on by the commands they had, so a set of commands lands whole or not yet.
  void Commit() noexcept;
  // Audio thread (one at a time, checked in debug builds); wait-free: it reads no file, takes
  // no lock, allocates nothing, and touches only memory written before it was published.
  void Render(float* out, int frames) noexcept;

 private:
  static constexpr int kSumFrames = 4096;
  std::array<double, 2 * kSumFrames> sum_{};  // audio thread only
  std::array<std::atomic<Voice*>, kMaxVoices> slots_{};
  std::atomic<int> used_{0};
  std::atomic<bool> mixing_{false};  // debug builds: who mixes now
  static_assert(std::atomic<Voice*>::is_always_lock_free);
  static_assert(std::atomic<int>::is_always_lock_free);
};

}  // namespace audio::detail
