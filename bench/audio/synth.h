// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Stand-ins of the same shape as the program's sounds, for machines where the composer tool's
// files are not built: decaying piano-like tones with a little noise, so the MP3 coder has
// real work to do.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

namespace bench {

// Writes stereo tones to path in the given libsndfile format. A new pitch starts every half
// second, cycling through seven notes, and each note sums four harmonics weighted 1/h². Returns
// false only when the file cannot be opened.
inline bool WriteTones(const std::filesystem::path& path, double seconds, int format,
                       int rate = 44100) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  // A fixed seed, so every run writes the same noise.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  const double notes[] = {110.0, 146.8, 164.8, 220.0, 261.6, 329.6, 392.0};
  // Rounded: 2.0 s at 44100 gives 88200 frames.
  const long frames = std::lround(seconds * rate);
  const int block = 4096;
  std::vector<float> buffer(2 * block);
  for (long start = 0; start < frames; start += block) {
    // The last block may be short: 88200 frames leave 88200 - 21*4096 = 2184.
    const int n = static_cast<int>(std::min<long>(block, frames - start));
    for (int i = 0; i < n; ++i) {
      const double t = double(start + i) / rate;
      const double beat = std::fmod(t, 0.5);
      // At t = 1.3 s the index is 2, giving 164.8 Hz; the cycle repeats every 3.5 s.
      const double f = notes[static_cast<long>(t / 0.5) % 7];
      double v = 0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * f * h * t) / (h * h);
      // The decay restarts each half second; at the beat's end the envelope is about 0.3·e^-2 ≈
      // 0.04.
      v *= 0.3 * std::exp(-4 * beat);
      buffer[2 * i] = static_cast<float>(v) + noise(random);
      // The right channel is 0.8 of the left, with its own noise draw.
      buffer[2 * i + 1] = static_cast<float>(v * 0.8) + noise(random);
    }
    sf_writef_float(file, buffer.data(), n);
  }
  sf_close(file);
  return true;
}

// The same sine in both channels, at a fixed 44100 Hz and 16-bit AIFF.
inline bool WriteSine(const std::filesystem::path& path, int frames, double hz, double amplitude) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  // Widening to size_t before doubling keeps large frame counts from overflowing int.
  std::vector<float> buffer(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const float v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / 44100));
    buffer[2 * i] = buffer[2 * i + 1] = v;
  }
  sf_writef_float(file, buffer.data(), frames);
  sf_close(file);
  return true;
}

}  // namespace bench
