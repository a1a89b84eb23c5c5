// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace audio::detail {

constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;

// How the samples are kept: a 16-bit file stays 16-bit, half the memory of float, and becomes
// float as the mixer reads it, by the very division libsndfile's float reading makes.
enum class Sample : uint8_t { Float, Int16 };
constexpr float kInt16Scale = 1.0f / 32768.0f;  // a power of two: the conversion is exact
inline float ToFloat(float sample) noexcept {
  return sample;
}
inline float ToFloat(int16_t sample) noexcept {
  return static_cast<float>(sample) * kInt16Scale;
}

// Whatever fills a Pcm from outside the audio thread (the desktop's decoding thread). A voice owns
// its feed, so the mixer needs no decoder: in the browser nothing feeds a voice but the page.
class Feed {
 public:
  virtual ~Feed() = default;
  // Any thread but the audio thread; lock-free. The sound was told to play or stop.
  virtual void Wake() noexcept {}
};

// The decoded samples of one sound, interleaved stereo at the engine's rate. One writer (the
// caller of Open for the head, then the sound's decoding thread) appends; the audio thread reads
// without locks. Total() is -1 until the length is known: at once for a file whose header states
// it exactly, else when counted.
//
// A long sound need not be held whole. Its first Kept() frames stay for good; beyond them the
// writer may drop what every reader has passed and, once no reader is there, rewind to Kept()
// and write the rest again. Readers say where they read (Reading) before they read, and the
// writer drops nothing they said; a frame readable now stays the same while it is readable.
class Pcm {
 public:
  static constexpr int kChunkShift = 15;
  static constexpr int64_t kChunkFrames = int64_t{1} << kChunkShift;
  static constexpr int64_t kKeepAll = std::numeric_limits<int64_t>::max();

  // Room for at least `capacityFrames`; a progressive decoder gets head-room for a bad estimate.
  // `keptFrames` is rounded up to whole chunks.
  explicit Pcm(int64_t capacityFrames, Sample sample = Sample::Float,
               int64_t keptFrames = kKeepAll);
  ~Pcm();
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;

  Sample Stored() const noexcept { return sample_; }
  int64_t Kept() const noexcept { return kept_; }

  // Writer side; never on the audio thread (it allocates). Append returns false when full; it
  // takes the type the Pcm stores.
  bool Append(const float* interleaved, int64_t frames);
  bool Append(const int16_t* interleaved, int64_t frames);
  // Room to write in place, up to the end of the current chunk (null when full); Commit
  // publishes what was written there. T is the type the Pcm stores.
  template <class T>
  T* Room(int64_t* frames);
  void Commit(int64_t frames);
  // Publishes the length before the frames reach it, so a play head arriving at the end knows
  // it is the end and never waits there for the writer to notice.
  void Announce(int64_t totalFrames);
  // Fixes the length: trims what lies beyond, pads a shortfall with silence.
  void Finish(int64_t totalFrames);
  // The rest of the file cannot be had: what was decoded stays, followed by a fade from its last
  // frame to silence over `fadeFrames`, and the sound ends there, so the damage does not click.
  void EndEarly(int fadeFrames);
  // Frames the writer has written, readable or dropped: where the next Append goes.
  int64_t Written() const { return written_; }
  // Drops the chunks beyond Kept() that lie wholly below `frame`, as far as no reader reads them.
  void Drop(int64_t frame);
  // Drops everything beyond Kept() and writes from there again; false, doing nothing, while a
  // reader reads there.
  bool Rewind();
  // The first frame beyond Kept() still held, when frames there have been dropped; else Kept().
  int64_t WindowStart() const noexcept;

  // Reader side. Any thread; wait-free.
  // Frames written and not dropped run from 0 to Available(), except a gap from Kept() to
  // WindowStart() once the writer has dropped some.
  int64_t Available() const noexcept { return static_cast<int64_t>(window_.load() & kFrameMask); }
  int64_t Total() const noexcept { return total_.load(std::memory_order_acquire); }
  // Whether every frame in [first, end) can be read now.
  bool Has(int64_t first, int64_t end) const noexcept;
  // The frames from `first` up to the end of its chunk or of what can be read, whichever is
  // sooner; null when `first` cannot be read. T is the type the Pcm stores.
  template <class T>
  const T* Frames(int64_t first, int64_t* contiguous) const noexcept;

  // The audio thread, before it reads for a block: it will read no frame beyond Kept() outside
  // [first, end) (an empty range: none), and its play head, -1 when none.
  void Reading(int64_t first, int64_t end, int64_t playHead) noexcept;
  int64_t PlayHead() const noexcept { return playHead_.load(std::memory_order_acquire); }
  // The first frame beyond Kept() that the last block's readers said they read (at a chunk's
  // start), or -1 when none.
  int64_t ReadingFrom() const noexcept;
  // An offline render that waits for frames up to `end` asks the writer to go that far ahead.
  void Want(int64_t end) noexcept { wanted_.store(end, std::memory_order_relaxed); }
  int64_t Wanted() const noexcept { return wanted_.load(std::memory_order_relaxed); }
  // The sound loops from now on: the writer keeps it whole.
  void KeepWhole() noexcept { whole_.store(true, std::memory_order_relaxed); }
  bool KeptWhole() const noexcept { return whole_.load(std::memory_order_relaxed); }

 private:
  // The window word: the frames available (low 40 bits) and the first chunk held beyond the kept
  // head (high 24 bits), one atomic so a reader never sees one without the other.
  static constexpr int kFrameBits = 40;
  static constexpr uint64_t kFrameMask = (uint64_t{1} << kFrameBits) - 1;
  // A base within the kept head is no gap, and is kept as 0.
  uint64_t Window(int64_t available, int64_t baseChunk) const {
    if (baseChunk <= kept_ >> kChunkShift) baseChunk = 0;
    return static_cast<uint64_t>(available) | static_cast<uint64_t>(baseChunk) << kFrameBits;
  }
  // The reading word: the first and the last chunk beyond the kept head a reader may touch.
  static constexpr uint64_t kNoChunks = uint64_t{0xFFFFFFFF} << 32;
  bool ReadersIn(int64_t firstChunk, int64_t endChunk) const noexcept;
  void Publish() { window_.store(Window(written_, baseChunk_)); }
  char* ChunkFor(int64_t frame);
  bool AppendBytes(const void* interleaved, int64_t frames);
  int64_t FrameBytes() const { return sample_ == Sample::Int16 ? 2 * kChannels : 4 * kChannels; }

  const Sample sample_;
  std::unique_ptr<std::atomic<char*>[]> chunks_;
  int64_t maxChunks_;
  int64_t kept_;
  // The writer's own; readers see them through window_.
  int64_t written_ = 0;
  int64_t baseChunk_;
  std::vector<char*> spare_;  // dropped chunks, for the next frames to reuse
  std::atomic<uint64_t> window_{0};
  std::atomic<int64_t> total_{-1};
  std::atomic<uint64_t> reading_{kNoChunks};
  std::atomic<int64_t> playHead_{-1};
  std::atomic<int64_t> wanted_{0};
  std::atomic<bool> whole_{false};
  static_assert(std::atomic<char*>::is_always_lock_free);
  static_assert(std::atomic<int64_t>::is_always_lock_free);
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace audio::detail
