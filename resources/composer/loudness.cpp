// SPDX-License-Identifier: GPL-3.0-or-later
#include "loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace composer {
namespace {

constexpr int kSampleRate = 44100;
constexpr int64_t kLookAhead = 88;        // 2 ms
constexpr double kReleaseSeconds = 0.08;  // back to full gain

using Meter = std::unique_ptr<ebur128_state, void (*)(ebur128_state*)>;

Meter Measure(const Stereo& sound, int passes, int mode) {
  // ebur128_destroy takes the pointer's address, hence the lambda deleter.
  Meter meter(ebur128_init(2, kSampleRate, mode), [](ebur128_state* s) { ebur128_destroy(&s); });
  if (!meter) throw std::runtime_error("libebur128: cannot start a meter");
  // All passes feed one meter, so a loop fed more than once is measured across its end-to-start
  // seam.
  for (int i = 0; i < passes; ++i) {
    if (ebur128_add_frames_float(meter.get(), sound.samples.data(),
                                 static_cast<size_t>(sound.Frames())) != EBUR128_SUCCESS) {
      throw std::runtime_error("libebur128: cannot measure");
    }
  }
  return meter;
}

}  // namespace

double Db(double level) {
  // The 1e-12 floor turns silence into -240 dB instead of log10(0).
  return 20.0 * std::log10(std::max(level, 1e-12));
}

double Level(double db) {
  return std::pow(10.0, db / 20.0);
}

double Loudness(const Stereo& sound, int cycles) {
  const Meter meter = Measure(sound, cycles, EBUR128_MODE_I);
  double lufs = 0.0;
  if (ebur128_loudness_global(meter.get(), &lufs) != EBUR128_SUCCESS) {
    throw std::runtime_error("libebur128: no loudness");
  }
  return lufs;
}

double TruePeak(const Stereo& sound, bool loops) {
  const Meter meter = Measure(sound, loops ? 2 : 1, EBUR128_MODE_TRUE_PEAK);
  double peak = 0.0;
  for (unsigned c = 0; c < 2; ++c) {
    double p = 0.0;
    ebur128_true_peak(meter.get(), c, &p);
    peak = std::max(peak, p);
  }
  return peak;
}

Stereo Limit(const Stereo& sound, double ceiling, bool loops) {
  const int64_t n = sound.Frames();
  // A loop is worked on three times over and its middle turn kept.
  const int64_t copies = loops ? 3 : 1;
  const int64_t total = n * copies;
  // Maps a frame of the repeated stream to the left sample of the same frame in `sound`.
  auto at = [&](int64_t i) { return static_cast<size_t>((i % n) * 2); };

  // The gain each frame needs on its own, then the least of it over the look-ahead.
  std::vector<double> gain(static_cast<size_t>(total));
  std::deque<int64_t> window;  // frames whose need is rising, for a sliding minimum
  auto need = [&](int64_t i) {
    const double peak =
        std::max(std::fabs(sound.samples[at(i)]), std::fabs(sound.samples[at(i) + 1]));
    // Both channels share one gain taken from the louder, so a frame at twice the ceiling needs
    // 0.5.
    return peak > ceiling ? ceiling / peak : 1.0;
  };
  std::vector<double> needs(static_cast<size_t>(total + kLookAhead), 1.0);
  for (int64_t i = 0; i < total; ++i) needs[static_cast<size_t>(i)] = need(i);
  if (loops) {
    // For a loop the padding holds the sound's start, as the next repeat brings it; a one-shot
    // sound needs nothing there.
    for (int64_t i = 0; i < kLookAhead; ++i) needs[static_cast<size_t>(total + i)] = need(i);
  }
  for (int64_t i = 0; i < total + kLookAhead; ++i) {
    // Needs stay rising from front to back, so the front is the least need among frames start..i.
    while (!window.empty() &&
           needs[static_cast<size_t>(window.back())] >= needs[static_cast<size_t>(i)]) {
      window.pop_back();
    }
    window.push_back(i);
    const int64_t start = i - kLookAhead;
    if (start < 0) continue;
    while (window.front() < start) window.pop_front();
    // gain[start] is the least need over the next kLookAhead frames, so the gain is down before
    // the peak arrives: a peak at frame 100 holds gain[12..100] at or below its need.
    gain[static_cast<size_t>(start)] = needs[static_cast<size_t>(window.front())];
  }
  // Slow recovery, then a moving average over the look-ahead so the gain never steps; both
  // only lower the gain where it was already low enough.
  const double recover = 1.0 - std::exp(-1.0 / (kReleaseSeconds * kSampleRate));
  for (int64_t i = 1; i < total; ++i) {
    const double prev = gain[static_cast<size_t>(i - 1)];
    gain[static_cast<size_t>(i)] =
        std::min(gain[static_cast<size_t>(i)], prev + (1.0 - prev) * recover);
  }
  std::vector<double> smooth(static_cast<size_t>(total));
  double sum = 0.0;
  for (int64_t i = 0; i < total; ++i) {
    sum += gain[static_cast<size_t>(i)];
    if (i >= kLookAhead) sum -= gain[static_cast<size_t>(i - kLookAhead)];
    // Each gain averaged into frame i has frame i inside its look-ahead window, so each is at or
    // below need(i) and the average keeps frame i under the ceiling.
    smooth[static_cast<size_t>(i)] = sum / static_cast<double>(std::min(i + 1, kLookAhead));
  }

  Stereo out;
  out.Resize(n);
  // For a loop the middle turn is kept: its start sees the previous turn's release and its end the
  // next turn's look-ahead.
  const int64_t from = loops ? n : 0;
  for (int64_t i = 0; i < n; ++i) {
    const double g = smooth[static_cast<size_t>(from + i)];
    for (int c = 0; c < 2; ++c) {
      out.samples[static_cast<size_t>(i * 2 + c)] =
          static_cast<float>(sound.samples[static_cast<size_t>(i * 2 + c)] * g);
    }
  }
  return out;
}

}  // namespace composer
