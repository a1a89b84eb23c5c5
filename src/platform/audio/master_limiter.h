// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

namespace audio::detail {

// The last stage of every output: a look-ahead peak limiter that keeps the sum of the voices
// at or under -1 dBFS. It sees a peak kDelayFrames before it plays it, so the gain glides down over
// that span instead of cutting the wave; below the ceiling it passes every sample unchanged,
// only later by kDelayFrames. The gain is one for both channels, so the image never shifts.
class MasterLimiter {
 public:
  static constexpr int kDelayFrames = 64;          // 1.45 ms at 44.1 kHz
  static constexpr float kCeiling = 0.891250938f;  // -1 dBFS
  // Measured on the pattern summed with each once cell at -1 dBFS: the shortest release whose
  // gain ripple (heard as distortion) stays 30 dB under the music while it limits; each doubling
  // beyond buys under 2 dB of that and holds the music down longer after a peak (pumping).
  static constexpr double kReleaseMs = 60.0;

  explicit MasterLimiter(double releaseMs = kReleaseMs, int sampleRate = 44100) noexcept;

  // Audio thread; wait-free, allocates nothing. Limits interleaved stereo in place, any block
  // size; the output depends only on the stream of frames, never on how it is cut into blocks.
  // A sample that is not a finite number is taken as silence.
  void Process(float* interleavedStereo, int frames) noexcept;

  // The smallest gain applied in the last Process call (1 when it did nothing).
  float LastBlockGain() const noexcept { return lastBlockGain_; }

 private:
  static constexpr int kWindow = kDelayFrames + 1;

  // The gain each incoming frame needs, and the smallest of them over the look-ahead window,
  // kept as a monotonic queue so each frame costs O(1) on average.
  std::array<float, kWindow> queueGain_{};
  std::array<uint32_t, kWindow> queueFrame_{};
  int queueHead_ = 0;
  int queueSize_ = 0;
  uint32_t frame_ = 0;

  // After the release: never above the window's smallest needed gain.
  double held_ = 1.0;  // a float would stall short of one: its steps near one round to nothing
  double release_;

  // The held gain over the last kWindow frames, averaged: a straight glide down to each peak.
  std::array<double, kWindow> box_{};
  double boxSum_ = kWindow;
  int boxBelowOne_ = 0;
  int boxAt_ = 0;

  std::array<float, 2 * kDelayFrames> delay_{};
  int delayAt_ = 0;

  float lastBlockGain_ = 1.0f;
};

}  // namespace audio::detail
