// SPDX-License-Identifier: GPL-3.0-or-later
#include "master_limiter.h"

#include <algorithm>
#include <cmath>

namespace audio::detail {

namespace {

// A release closer than this to its goal has arrived: the gain lands on exactly one again
// instead of creeping towards it for ever, and the last step, -120 dB, is far below hearing.
constexpr double kArrived = 1e-6;

float Finite(float x) noexcept {
  return std::isfinite(x) ? x : 0.0f;
}

}  // namespace

MasterLimiter::MasterLimiter(double releaseMs, int sampleRate) noexcept
    : release_(1.0 - std::exp(-1000.0 / (std::max(releaseMs, 0.001) * sampleRate))) {
  box_.fill(1.0);
}

void MasterLimiter::Process(float* io, int frames) noexcept {
  float lowest = 1.0f;
  for (int i = 0; i < frames; ++i) {
    const float left = Finite(io[2 * i]);
    const float right = Finite(io[2 * i + 1]);
    const float peak = std::max(std::abs(left), std::abs(right));
    const float need = peak > kCeiling ? kCeiling / peak : 1.0f;

    // The smallest need over the window that ends at this frame.
    if (queueSize_ > 0 && frame_ - queueFrame_[queueHead_] >= uint32_t{kWindow}) {
      queueHead_ = (queueHead_ + 1) % kWindow;
      --queueSize_;
    }
    while (queueSize_ > 0 && queueGain_[(queueHead_ + queueSize_ - 1) % kWindow] >= need)
      --queueSize_;
    const int tail = (queueHead_ + queueSize_) % kWindow;
    queueGain_[tail] = need;
    queueFrame_[tail] = frame_;
    ++queueSize_;
    ++frame_;
    const float smallest = queueGain_[queueHead_];

    if (smallest <= held_) {
      held_ = smallest;
    } else {
      held_ += (smallest - held_) * release_;
      if (smallest - held_ < kArrived) held_ = smallest;
    }

    // Every frame in the window holds no more gain than the sample leaving the delay needs,
    // so neither does their mean.
    const double old = box_[boxAt_];
    box_[boxAt_] = held_;
    boxAt_ = (boxAt_ + 1) % kWindow;
    boxSum_ += held_ - old;
    boxBelowOne_ += int(held_ != 1.0) - int(old != 1.0);
    float gain = 1.0f;
    if (boxBelowOne_ == 0) {
      boxSum_ = kWindow;  // drops what rounding gathered while it worked
    } else {
      gain = std::min(1.0f, static_cast<float>(boxSum_ / kWindow));
    }
    lowest = std::min(lowest, gain);

    const float outLeft = delay_[2 * delayAt_] * gain;
    const float outRight = delay_[2 * delayAt_ + 1] * gain;
    delay_[2 * delayAt_] = left;
    delay_[2 * delayAt_ + 1] = right;
    delayAt_ = (delayAt_ + 1) % kDelayFrames;
    // Rounding aside, these are inside already; the ceiling is a promise, so it is kept here.
    io[2 * i] = std::clamp(outLeft, -kCeiling, kCeiling);
    io[2 * i + 1] = std::clamp(outRight, -kCeiling, kCeiling);
  }
  lastBlockGain_ = lowest;
}

}  // namespace audio::detail
