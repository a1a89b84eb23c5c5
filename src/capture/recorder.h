// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace capture {

// A recording file that cannot be made at all; what() names the file and the reason.
class RecorderError : public std::runtime_error {
  using runtime_error::runtime_error;
};

struct RecorderOptions {
  // Frames the ring holds between the audio thread and the writer; rounded up to a power of two.
  // About six seconds: the writer may fall that far behind before anything is lost.
  int ringFrames = 1 << 18;
  // Called on the writer thread before each of its passes; tests hold the writer here.
  std::function<void()> writerPace = nullptr;
};

// Writes what the engine mixes to a file: 24-bit WAV, or FLAC for a path ending in ".flac", at
// the engine's rate, stereo. The audio thread hands every block to a writer thread through a
// preallocated single-producer ring and never waits for it; the writer keeps the file's header
// true as it grows, so a program killed mid-performance leaves a playable file.
//
// Engine frames are counted from the taps themselves, so the tap must be installed before the
// engine mixes its first block; StartAt then places the file's first frame exactly.
class Recorder {
 public:
  // Creates (or replaces) the file at once. Throws RecorderError when it cannot be made, so a
  // performer who asked for a recording learns it before playing, not after. `notice` is told,
  // on the writer thread, once if the disk refuses a write and once if the writer fell behind.
  Recorder(std::filesystem::path file, int sampleRate,
           std::function<void(const std::string&)> notice, RecorderOptions options = {});
  // Writes what is still in the ring and closes the file; removes it if nothing was started.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Audio thread; wait-free: copies the block into the ring, or counts it lost when it is full.
  void Tap(const float* interleavedStereo, int frames) noexcept;
  // Any thread; lock-free. The file begins at this engine frame; only the first call counts.
  // A frame mixed up to a second before the call is still in reach.
  void StartAt(int64_t engineFrame) noexcept;

  // Returns once every frame tapped before the call has been written or passed over.
  void Flush();
  // Frames the writer could not take because the ring was full, before the start or after it.
  int64_t LostFrames() const;
  const std::filesystem::path& File() const { return file_; }

 private:
  static constexpr int64_t kNotStarted = std::numeric_limits<int64_t>::max();
  void WriterLoop();
  void Drain();
  void Write(const float* frames, int64_t count);
  void Close();
  void Fail(const std::string& reason);

  std::filesystem::path file_;
  int sampleRate_;
  std::function<void(const std::string&)> notice_;
  RecorderOptions options_;
  uint64_t capacity_ = 0;  // frames, a power of two
  std::unique_ptr<float[]> ring_;

  // Frames ever put in (audio thread) and taken out (writer). A ring index plus the frames lost
  // before it is an engine frame; frames lost before the start frame only move that mapping.
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<uint64_t> lostEarly_{0};
  std::atomic<uint64_t> lostRecording_{0};
  std::atomic<int64_t> startAt_{kNotStarted};
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
  static_assert(std::atomic<int64_t>::is_always_lock_free);

  // Writer thread only.
  struct SndFile;
  std::unique_ptr<SndFile> sndfile_;
  bool started_ = false;
  uint64_t firstIndex_ = 0;
  bool lossReported_ = false;
  int64_t written_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  bool stopping_ = false;
  uint64_t passesAsked_ = 0;
  uint64_t passesDone_ = 0;
  std::thread writer_;
};

}  // namespace capture
