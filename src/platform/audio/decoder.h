// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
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

  // Frames at the engine's rate, when the header states them exactly; -1 when only counting
  // to the end can tell.
  int64_t Length() const { return length_; }
  // Frames the Pcm should make room for, at the engine's rate.
  int64_t Capacity() const;
  // Decodes up to `sourceFrames` more frames into `pcm`. At the end of the file it checks
  // what was read, fixes the Pcm's length and returns false. Throws LoadError.
  bool Step(Pcm& pcm, int64_t sourceFrames);

 private:
  void Emit(Pcm& pcm, const float* stereo, int64_t frames, bool last);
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
  bool compressed_ = false;
  int64_t length_ = -1;
  std::vector<float> raw_, stereo_, converted_;
};

// Runs a Decoder to the end on a thread of its own, below normal priority, ahead of any play
// head. `pace`, when set, runs before each block and once when it stops (tests hold or
// throttle the decoder there).
// Damage found on the way ends the sound where it starts, faded, and is told through `notice`.
class Loader {
 public:
  Loader(std::unique_ptr<Decoder> decoder, std::shared_ptr<Pcm> pcm,
         std::function<void(const std::string&)> notice, std::function<void()> pace,
         int fadeFrames);
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

 private:
  std::atomic<bool> cancel_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::thread thread_;
};

}  // namespace audio::detail
