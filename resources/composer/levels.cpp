// SPDX-License-Identifier: GPL-3.0-or-later
#include "levels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "loudness.h"

namespace composer {
namespace {

// How much of a cell's own loudness, beside its group's, it keeps, and at most how much.
constexpr double kKeepOwn = 0.3;
constexpr double kOwnAtMost = 0.6;
constexpr double kLineCeilingDb = -1.0;
// The limiter works on samples; this much room is left for the peaks between them.
constexpr double kInterSampleRoom = 0.97;
constexpr int kMakeUpPasses = 6;
constexpr double kClose = 0.02;  // LU

// Files are measured and limited each on its own; two at a time keep both cores busy.
void EachTrack(size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto worker = [&] {
    try {
      for (size_t i; (i = next++) < count;) work(i);
    } catch (...) {
      const std::lock_guard lock(failureLock);
      failure = std::current_exception();
    }
  };
  std::thread other(worker);
  worker();
  other.join();
  if (failure) std::rethrow_exception(failure);
}

int Turns(const Track& t) {
  return t.loops ? 3 : 1;
}

Stereo Scaled(const Stereo& sound, double gain) {
  Stereo out = sound;
  for (float& s : out.samples) s = static_cast<float>(s * gain);
  return out;
}

// Sets `raw` to `lufs` through `shape` (which may limit it), making up what shaping took off.
// Limiting makes loudness grow slower than gain, so each step follows the slope seen so far.
Stereo Reach(const Stereo& raw, double lufs, int turns, double& gain,
             const std::function<Stereo(const Stereo&)>& shape) {
  Stereo out;
  double lastGainDb = 0.0;
  double lastLufs = 0.0;
  for (int pass = 0; pass < kMakeUpPasses; ++pass) {
    out = shape(Scaled(raw, gain));
    const double measured = Loudness(out, turns);
    if (std::fabs(measured - lufs) < kClose || pass + 1 == kMakeUpPasses) break;
    double slope = 1.0;
    if (pass > 0 && Db(gain) != lastGainDb) {
      slope = std::clamp((measured - lastLufs) / (Db(gain) - lastGainDb), 0.2, 1.0);
    }
    lastGainDb = Db(gain);
    lastLufs = measured;
    gain *= Level((lufs - measured) / slope);
  }
  return out;
}

// The loudness each file is given: the pattern at kPatternLufs, each group of cells about its
// own level keeping a little of each cell's own difference, every repeat as its once sound.
std::vector<double> Targets(const std::vector<Track>& tracks, const std::vector<double>& natural) {
  double groupSum[2] = {0.0, 0.0};
  int groupCount[2] = {0, 0};
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].cell > 0 && !tracks[i].repeat) {
      groupSum[tracks[i].cell > 7] += natural[i];
      ++groupCount[tracks[i].cell > 7];
    }
  }
  std::vector<double> onceTarget(15, kPatternLufs);
  std::vector<double> target;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const Track& t = tracks[i];
    if (t.cell == 0) {
      target.push_back(kPatternLufs);
    } else if (t.repeat) {
      target.push_back(onceTarget[static_cast<size_t>(t.cell)]);
    } else {
      const int group = t.cell > 7;
      const double own = natural[i] - groupSum[group] / groupCount[group];
      target.push_back(kPatternLufs - (group ? kAnswersBelowPattern : 0.0) +
                       std::clamp(kKeepOwn * own, -kOwnAtMost, kOwnAtMost));
      onceTarget[static_cast<size_t>(t.cell)] = target.back();
    }
  }
  return target;
}

}  // namespace

PianoLevels SetLevels(std::vector<Track>& tracks) {
  std::vector<double> natural(tracks.size());
  EachTrack(tracks.size(),
            [&](size_t i) { natural[i] = Loudness(tracks[i].sound, Turns(tracks[i])); });
  const std::vector<double> target = Targets(tracks, natural);

  const double limit = Level(kPeakLimitDbtp);
  EachTrack(tracks.size(), [&](size_t i) {
    Track& t = tracks[i];
    t.gain = Level(target[i] - natural[i]);
    t.unlimitedPeak = TruePeak(t.sound, t.loops) * t.gain;
    if (t.unlimitedPeak <= limit) {
      t.sound = Scaled(t.sound, t.gain);
    } else {
      // Limiting lets peaks between samples through; the ceiling comes down by what did.
      const Stereo raw = std::move(t.sound);
      double ceiling = limit * kInterSampleRoom;
      for (int attempt = 0;; ++attempt) {
        t.gain = Level(target[i] - natural[i]);
        t.sound = Reach(raw, target[i], Turns(t), t.gain,
                        [&](const Stereo& s) { return Limit(s, ceiling, t.loops); });
        const double peak = TruePeak(t.sound, t.loops);
        if (peak <= limit) break;
        if (attempt == 3) {
          throw std::runtime_error("a piano file still peaks at " + std::to_string(Db(peak)) +
                                   " dBTP");
        }
        ceiling *= limit / peak;
      }
    }
    t.lufs = Loudness(t.sound, Turns(t));
    t.truePeak = TruePeak(t.sound, t.loops);
  });
  PianoLevels levels;
  levels.onceGain.assign(15, 1.0);
  for (const Track& t : tracks) {
    if (!t.repeat) levels.onceGain[static_cast<size_t>(t.cell)] = t.gain;
  }
  return levels;
}

Stereo AsPlayed(const Stereo& cell, const PianoLevels& levels, int number) {
  Stereo out = Scaled(cell, levels.onceGain[static_cast<size_t>(number)]);
  const double ceiling = Level(kPeakLimitDbtp) * kInterSampleRoom;
  return out.Peak() > ceiling ? Limit(out, ceiling, false) : out;
}

double LevelLine(Stereo& line, double lufs) {
  double gain = Level(lufs - Loudness(line));
  const double ceiling = Level(kLineCeilingDb) * kInterSampleRoom;
  const double rawPeak = line.Peak();
  line = Reach(line, lufs, 1, gain,
               [&](const Stereo& s) { return s.Peak() > ceiling ? Limit(s, ceiling, false) : s; });
  return std::max(0.0, Db(rawPeak * gain) - Db(line.Peak()));
}

}  // namespace composer
