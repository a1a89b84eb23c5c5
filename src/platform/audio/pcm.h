#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace audio::detail {

constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;

// The decoded samples of one sound, interleaved stereo float at the engine's rate. One writer
// appends; the audio thread reads without locks. Frames below Available() never change again,
// and Total() is -1 until the writer knows the length (counted, never estimated).
class Pcm {
 public:
  static constexpr int kChunkShift = 15;
  static constexpr int64_t kChunkFrames = int64_t{1} << kChunkShift;

  // Room for at least `capacityFrames`; a progressive decoder gets head-room for a bad estimate.
  explicit Pcm(int64_t capacityFrames);
  ~Pcm();
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;

  // Writer side. Append returns false when the storage is full.
  bool Append(const float* interleaved, int64_t frames);
  // Room to write in place, up to the end of the current chunk (null when full); Commit
  // publishes what was written there.
  float* Room(int64_t* frames);
  void Commit(int64_t frames);
  // Fixes the length: trims what lies beyond, pads a shortfall with silence.
  void Finish(int64_t totalFrames);
  // Gives back the unused tail of the last chunk; only before any reader has seen this Pcm.
  void Compact();

  // Reader side (any thread, lock-free).
  int64_t Available() const { return available_.load(std::memory_order_acquire); }
  int64_t Total() const { return total_.load(std::memory_order_acquire); }
  // The frames from `first` up to the end of its chunk or of Available(), whichever is sooner.
  const float* Frames(int64_t first, int64_t* contiguous) const;

 private:
  float* ChunkFor(int64_t frame);

  std::unique_ptr<std::atomic<float*>[]> chunks_;
  int64_t maxChunks_;
  int64_t written_ = 0;  // writer's own count; readers see it through available_
  std::atomic<int64_t> available_{0};
  std::atomic<int64_t> total_{-1};
};

}  // namespace audio::detail
