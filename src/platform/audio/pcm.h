// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace audio::detail {

constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;

// The decoded samples of one sound, interleaved stereo float at the engine's rate. One writer
// (the caller of Open for the head, then the sound's decoding thread) appends; the audio thread
// reads without locks. Frames below Available() never change again. Total() is -1 until the
// length is known: at once for a file whose header states it exactly, else when counted.
class Pcm {
 public:
  static constexpr int kChunkShift = 15;
  static constexpr int64_t kChunkFrames = int64_t{1} << kChunkShift;

  // Room for at least `capacityFrames`; a progressive decoder gets head-room for a bad estimate.
  explicit Pcm(int64_t capacityFrames);
  ~Pcm();
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;

  // Writer side; never on the audio thread (it allocates). Append returns false when full.
  bool Append(const float* interleaved, int64_t frames);
  // Room to write in place, up to the end of the current chunk (null when full); Commit
  // publishes what was written there.
  float* Room(int64_t* frames);
  void Commit(int64_t frames);
  // Publishes the length before the frames reach it, so a play head arriving at the end knows
  // it is the end and never waits there for the writer to notice.
  void Announce(int64_t totalFrames);
  // Fixes the length: trims what lies beyond, pads a shortfall with silence.
  void Finish(int64_t totalFrames);
  // The rest of the file cannot be had: what was decoded stays, followed by a fade from its last
  // frame to silence over `fadeFrames`, and the sound ends there, so the damage does not click.
  void EndEarly(int fadeFrames);

  // Reader side. Any thread; wait-free.
  int64_t Available() const noexcept { return available_.load(std::memory_order_acquire); }
  int64_t Total() const noexcept { return total_.load(std::memory_order_acquire); }
  // The frames from `first` up to the end of its chunk or of Available(), whichever is sooner.
  // Any thread; wait-free. The writer filled them before publishing, so their pages are in.
  const float* Frames(int64_t first, int64_t* contiguous) const noexcept;

 private:
  float* ChunkFor(int64_t frame);

  std::unique_ptr<std::atomic<float*>[]> chunks_;
  int64_t maxChunks_;
  int64_t written_ = 0;  // writer's own count; readers see it through available_
  std::atomic<int64_t> available_{0};
  std::atomic<int64_t> total_{-1};
  static_assert(std::atomic<float*>::is_always_lock_free);
  static_assert(std::atomic<int64_t>::is_always_lock_free);
};

}  // namespace audio::detail
