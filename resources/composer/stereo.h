// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace composer {

// Interleaved left/right float samples at 44.1 kHz; full scale is 1.0.
struct Stereo {
  std::vector<float> samples;

  int64_t Frames() const { return static_cast<int64_t>(samples.size() / 2); }
  void Resize(int64_t frames) { samples.resize(static_cast<size_t>(frames) * 2, 0.0f); }

  // Adds `from` scaled by `gain` with its first frame at `at`; whatever falls outside
  // [0, Frames()) is dropped.
  void Mix(const Stereo& from, int64_t at, float gain);
  float Peak() const;
};

}  // namespace composer
