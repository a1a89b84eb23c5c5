// SPDX-License-Identifier: GPL-3.0-or-later
#include "stereo.h"

#include <algorithm>
#include <cmath>

namespace composer {

void Stereo::Mix(const Stereo& from, int64_t at, float gain) {
  const int64_t first = std::max<int64_t>(0, -at);
  // Clips both ends: with at = -3, a 10-frame source and a 5-frame target, first is 3 and last is
  // 8, filling target frames 0..4.
  const int64_t last = std::min(from.Frames(), Frames() - at);
  // Runs over interleaved indices, so each frame adds two samples.
  for (int64_t i = first * 2; i < last * 2; ++i) {
    samples[static_cast<size_t>(at * 2 + i)] += gain * from.samples[static_cast<size_t>(i)];
  }
}

float Stereo::Peak() const {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

}  // namespace composer
