#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "decoder.h"
#include "pcm.h"

namespace audio::detail {

// Every stop, restart and volume change is spread over this many frames (5 ms) so none clicks.
constexpr int kRampFrames = 220;

// One sound's voice. The control side (any thread) writes a single atomic command word; the
// audio thread reads it at the first frame of each block and answers through `finished_`.
class Voice {
 public:
  Voice(std::shared_ptr<Pcm> pcm, std::unique_ptr<Loader> loader);

  // Control side: lock-free, callable from any thread.
  void Play(bool looping);
  void Stop();
  void SetVolume(int volume);
  int Volume() const;
  bool IsPlaying() const;
  // The sound is gone: the voice fades out and then gives itself back.
  void Detach();
  bool Released() const { return released_.load(std::memory_order_acquire); }

  // Audio side. Mixes into `out`; returns true once detached and silent. Calls `ended`, if set,
  // right after a play-once has reached its end.
  bool Render(float* out, int frames, const std::function<void()>& ended);
  void MarkReleased() { released_.store(true, std::memory_order_release); }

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

  // Hands the main playhead to a tail that ramps it to silence.
  void FadeOutMain();
  // Mixes up to `frames` of `playhead`, walking `gain` by `step` while `rampLeft` lasts and
  // landing exactly on `rampEnd`; returns the frames it advanced.
  int Mix(Playhead& playhead, float* out, int frames, float& gain, float step, int& rampLeft,
          float rampEnd);

  std::shared_ptr<Pcm> pcm_;
  std::unique_ptr<Loader> loader_;  // after pcm_: stops decoding before the samples go

  std::atomic<uint64_t> command_;
  std::atomic<uint32_t> finished_{0};  // the generation whose play-once reached its end
  std::atomic<bool> released_{false};

  // Audio thread only.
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

  // Set before any output runs; called on the audio thread when a play-once ends.
  std::function<void()> ended;

  // Control side; the caller serialises Add.
  bool Add(Voice* voice);
  // Audio side: one thread at a time.
  void Render(float* out, int frames);

 private:
  std::array<std::atomic<Voice*>, kMaxVoices> slots_{};
  std::atomic<int> used_{0};
};

}  // namespace audio::detail
