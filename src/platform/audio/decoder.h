// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pcm.h"

typedef struct sf_private_tag SNDFILE;
typedef struct SRC_STATE_tag SRC_STATE;

namespace audio::detail {

// Reads one file through libsndfile into a Pcm at the engine's rate, converting another rate
// once, here, so nothing is ever played at the wrong pitch. A PCM file's length is its header's,
// checked against what the file holds when it is opened; a compressed file's is counted by
// reading, as its header only estimates it.
class Decoder {
 public:
  // Opens the file and reads its header, nothing more. Throws LoadError for a file that gives
  // no usable sound (missing, empty, garbage, truncated, a folder, a dangling link).
  explicit Decoder(const std::filesystem::path& file);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Frames at the engine's rate, when the header states them exactly; -1 when only counting
  // to the end can tell.
  int64_t Length() const { return length_; }
  // The length at the engine's rate, or the header's estimate of it.
  int64_t Estimate() const;
  // Frames the Pcm should make room for, at the engine's rate.
  int64_t Capacity() const;
  // How the Pcm should keep the samples: 16-bit files at the engine's rate as they are.
  Sample Stored() const { return int16_ ? Sample::Int16 : Sample::Float; }
  // Decodes up to `sourceFrames` more frames into `pcm`. At the end of the file it checks
  // what was read, fixes the Pcm's length and returns false. Throws LoadError.
  bool Step(Pcm& pcm, int64_t sourceFrames);
  // From here on Step goes on from frame `frame` (at the engine's rate), the same samples as
  // the first time. A PCM file seeks there; anything else decodes again from its start, on the
  // file already open, and throws the frames before away: a compressed stream is exact only so.
  void Rewind(int64_t frame);
  // Reads on to the end of the file only to count it: the length at the engine's rate, -1 when
  // the file gives out before its end. A Rewind must follow before the next Step.
  int64_t Count();

 private:
  template <class T>
  bool StepAs(Pcm& pcm, int64_t sourceFrames);
  template <class T>
  void Emit(Pcm& pcm, const T* stereo, int64_t frames, bool last);
  void OpenStream();
  [[noreturn]] void Fail(const std::string& reason) const;

  std::filesystem::path path_;
  void Release();
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  SRC_STATE* converter_ = nullptr;
  int channels_ = 0;
  int rate_ = 0;
  int64_t estimatedFrames_ = 0;
  int64_t promisedFrames_ = -1;  // what the header vouches for, where it is exact
  int64_t read_ = 0;
  int64_t skip_ = 0;  // frames at the engine's rate still to throw away after a rewind
  bool compressed_ = false;
  bool int16_ = false;
  int64_t length_ = -1;
  std::vector<float> raw_, stereo_, converted_;
  std::vector<int16_t> raw16_, stereo16_;
};

// Runs a Decoder on a thread of its own, below normal priority, ahead of any play head. A sound
// kept whole is decoded to its end at once. A long play-once sound (its Pcm keeps only a head)
// is decoded `aheadFrames` ahead of its play head, what is passed dropped, and decoded again from
// its kept head when the play head goes back there; between blocks the thread sleeps, and while
// nothing plays it sleeps until woken. `pace`, when set, runs before each block and once when it
// stops (tests hold or throttle the decoder there).
// Damage found on the way ends the sound where it starts, faded, and is told through `notice`;
// so is a play head that comes within kLowWaterFrames of the frames decoded, counted through
// `fellBehind` as well (when set: an offline render that waits for its decoders is always close
// behind them, by design).
class Loader final : public Feed {
 public:
  static constexpr int64_t kLowWaterFrames = 4096;

  Loader(std::unique_ptr<Decoder> decoder, std::shared_ptr<Pcm> pcm,
         std::function<void(const std::string&)> notice, std::function<void()> pace, int fadeFrames,
         int64_t aheadFrames, std::function<void()> fellBehind);
  ~Loader() override;
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Any thread but the audio thread; lock-free (at most one system call, which never waits).
  // The sound was told to play or stop: the thread looks again at where its reader is.
  void Wake() noexcept override;

 private:
  void Run();
  void Decode(bool* atEnd, bool* behind);
  void WatchReader(bool* behind);
  void Sleep(uint32_t seen, std::chrono::nanoseconds timeout);

  std::unique_ptr<Decoder> decoder_;
  std::shared_ptr<Pcm> pcm_;
  std::function<void(const std::string&)> notice_;
  std::function<void()> pace_;
  std::function<void()> fellBehind_;
  const int fadeFrames_;
  const int64_t aheadFrames_;
  std::atomic<uint32_t> wakes_{0};  // also the word the thread sleeps on
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> cancel_{false};
  static_assert(std::atomic<uint32_t>::is_always_lock_free);
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::thread thread_;
};

}  // namespace audio::detail
