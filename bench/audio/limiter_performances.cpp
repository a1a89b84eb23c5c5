// SPDX-License-Identifier: GPL-3.0-or-later
// How hard the master limiter works. First its release, measured on the pattern and the loudest
// once cell summed at their worst alignment; then how often it acts over random performances
// rendered offline through the real program (handlers, workers, the bank, the engine) on the
// virtual clock, with the composer's files. Seeded and deterministic. Prints; asserts nothing.
//
//   audio_limiter_performances [resources-folder] [--performances N] [--seconds N] [--seed N]
//                              [--raise-piano dB]

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/program.h"
#include "performance/performance.h"
#include "platform/audio/engine.h"
#include "platform/audio/master_limiter.h"
#include "platform/audio/resources_folder.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/platform.h"
#include "sound/sound_bank.h"

namespace {

namespace fs = std::filesystem;
using audio::detail::MasterLimiter;

constexpr int kRate = 44100;

std::vector<float> ReadStereo(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> raw(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(f, raw.data(), info.frames);
  sf_close(f);
  std::vector<float> stereo(2 * static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    stereo[2 * i] = raw[i * info.channels];
    stereo[2 * i + 1] = raw[i * info.channels + (info.channels > 1 ? 1 : 0)];
  }
  return stereo;
}

// The frame of the largest sample, and that sample.
std::pair<size_t, float> PeakOf(const std::vector<float>& s) {
  size_t at = 0;
  float peak = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > peak) {
      peak = std::abs(s[i]);
      at = i / 2;
    }
  }
  return {at, peak};
}

double Db(double gain) {
  return 20 * std::log10(gain);
}

// Two loud chords summed: the pattern and each once cell, each raised to -1 dBFS (as high as a
// file alone may go), their peaks on the same frame, 3 s from 0.5 s before. For each release,
// averaged over the 14 pairs: how long the music is held down by more than 1 dB (pumping), and,
// while the gain is below one, how much of the output comes from the gain moving faster than
// 20 Hz, i.e. following the waveform (heard as distortion).
void ReleaseChoice(const fs::path& folder) {
  std::printf("release of the master limiter on two loud chords summed\n");
  const std::vector<float> pattern = ReadStereo(folder / "bass .aiff");
  std::vector<std::vector<float>> sums;
  const float ceiling = MasterLimiter::kCeiling;
  const size_t before = kRate / 2, length = 3 * kRate;
  double sumPeaks = 0;
  for (size_t item = 0; item < sound::kItemCount && !pattern.empty(); ++item) {
    const std::string name = sound::NameOf(static_cast<sound::Item>(item)).fileName;
    if (name == "bass .aiff" || name.ends_with(".mp3") || name.find("repeat") != std::string::npos)
      continue;
    const std::vector<float> cell = ReadStereo(folder / name);
    if (cell.empty()) continue;
    const auto [patternAt, patternPeak] = PeakOf(pattern);
    const auto [cellAt, cellPeak] = PeakOf(cell);
    std::vector<float> sum(2 * length, 0.0f);
    for (size_t i = 0; i < length; ++i) {
      const int64_t p = int64_t(patternAt) - int64_t(before) + int64_t(i);
      const int64_t q = int64_t(cellAt) - int64_t(before) + int64_t(i);
      for (int c = 0; c < 2; ++c) {
        if (p >= 0 && size_t(p) < pattern.size() / 2)
          sum[2 * i + c] += pattern[2 * p + c] * ceiling / patternPeak;
        if (q >= 0 && size_t(q) < cell.size() / 2)
          sum[2 * i + c] += cell[2 * q + c] * ceiling / cellPeak;
      }
    }
    sumPeaks += Db(PeakOf(sum).second);
    sums.push_back(std::move(sum));
  }
  if (sums.empty()) {
    std::printf("  skipped: the composer's files are not there\n");
    return;
  }
  std::printf(
      "  \"bass .aiff\" with each of %zu once cells, both raised to -1 dBFS, peaks aligned: "
      "the sums peak at %.1f dBFS on average\n",
      sums.size(), sumPeaks / double(sums.size()));
  std::printf("  %8s %16s %18s %26s\n", "release", "> 1 dB for", "mean reduction",
              "gain moving > 20 Hz, acting");
  for (const double ms : {5.0, 10.0, 20.0, 40.0, 60.0, 100.0, 200.0, 400.0}) {
    double overMs = 0, reduction = 0, fastDb = 0;
    for (const std::vector<float>& sum : sums) {
      MasterLimiter limiter(ms);
      std::vector<float> out = sum;
      std::vector<double> gain(length);
      for (size_t i = 0; i < length; ++i) {
        limiter.Process(out.data() + 2 * i, 1);  // a frame a block: the same output, and its gain
        gain[i] = limiter.LastBlockGain();
      }
      // The slow part of the gain, without phase shift: a 20 Hz one-pole run both ways.
      const double a = 1 - std::exp(-2 * M_PI * 20.0 / kRate);
      std::vector<double> slow = gain;
      for (size_t i = 1; i < length; ++i) slow[i] = slow[i - 1] + a * (slow[i] - slow[i - 1]);
      for (size_t i = length - 1; i-- > 0;) slow[i] = slow[i + 1] + a * (slow[i] - slow[i + 1]);
      double fast = 0, energy = 0, reduced = 0;
      int over = 0;
      for (size_t i = MasterLimiter::kDelayFrames; i < length; ++i) {
        reduced += -Db(gain[i]);
        over += -Db(gain[i]) > 1.0;
        if (gain[i] >= 1.0) continue;
        for (int c = 0; c < 2; ++c) {
          const double x = sum[2 * (i - MasterLimiter::kDelayFrames) + c];
          fast += std::pow(x * (gain[i] - slow[i]), 2);
          energy += std::pow(double(out[2 * i + c]), 2);
        }
      }
      overMs += 1000.0 * over / kRate;
      reduction += reduced / double(length);
      fastDb += 10 * std::log10(fast / energy);
    }
    const double n = double(sums.size());
    std::printf("  %6.0f ms %13.0f ms %15.2f dB %23.1f dB%s\n", ms, overMs / n, reduction / n,
                fastDb / n,
                std::abs(ms - MasterLimiter::kReleaseMs) < 0.5 ? "   <- the engine's" : "");
  }
}

// A copy of the folder whose piano files are `db` louder (as 32-bit float, so nothing clips),
// the recording linked as it is: a reading of what more dynamic files would ask of the limiter.
fs::path RaisedPiano(const fs::path& folder, double db) {
  const fs::path dir = fs::temp_directory_path() / "ostinova-limiter-raised";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const float gain = static_cast<float>(std::pow(10.0, db / 20));
  for (size_t item = 0; item < sound::kItemCount; ++item) {
    const std::string name = sound::NameOf(static_cast<sound::Item>(item)).fileName;
    if (name.ends_with(".mp3")) {
      fs::create_symlink(fs::absolute(folder / name), dir / name);
      continue;
    }
    std::vector<float> frames = ReadStereo(folder / name);
    for (float& x : frames) x *= gain;
    SF_INFO info{0, kRate, 2, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0, 0};
    SNDFILE* f = sf_open((dir / name).c_str(), SFM_WRITE, &info);
    if (f == nullptr) continue;
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / 2));
    sf_close(f);
  }
  return dir;
}

// The program's services with no view: the late start-up step runs at once.
class Headless final : public toolkit::Platform {
 public:
  void UseSystemDarkAppearance() override {}
  void InitializeToolkit() override {}
  void AtLateStartup(std::function<void()> step) override { step(); }
  void SetApplication(toolkit::Application&) override {}
  void ShowWindow(toolkit::Window&) override {}
  void ShowMessageBox(const std::string& text) override {
    std::printf("  (message: %s)\n", text.c_str());
  }
  int RunEventLoop() override { return 0; }
  void Quit(int) override {}
};

class Folder final : public sound::SoundSource {
 public:
  Folder(audio::Engine& engine, fs::path folder) : engine_(engine), folder_(std::move(folder)) {}
  std::optional<fs::path> ResourcesFolder() override { return folder_; }
  std::shared_ptr<audio::Sound> Open(const fs::path& file) override { return engine_.Open(file); }

 private:
  audio::Engine& engine_;
  fs::path folder_;
};

struct Tally {
  int64_t blocks = 0;
  int64_t over1dB = 0;
  int64_t acting = 0;    // blocks with any reduction at all
  int64_t sounding = 0;  // blocks not silent
  int64_t presses = 0;   // presses that reached a handler
  float peak = 0;
  double largest = 0;
  int performances = 0;
  int touched = 0;  // performances in which it acted at all

  void Add(const Tally& t) {
    blocks += t.blocks;
    over1dB += t.over1dB;
    acting += t.acting;
    sounding += t.sounding;
    presses += t.presses;
    peak = std::max(peak, t.peak);
    largest = std::max(largest, t.largest);
    performances += t.performances;
    touched += t.touched;
  }
  void Print(const char* what) const {
    std::printf(
        "  %-22s %3d performances, %8lld blocks: more than 1 dB of reduction in %.3f %% "
        "(%lld), any in %.3f %%; largest reduction %.2f dB; it acted in %d of them\n",
        what, performances, static_cast<long long>(blocks),
        blocks ? 100.0 * double(over1dB) / double(blocks) : 0.0, static_cast<long long>(over1dB),
        blocks ? 100.0 * double(acting) / double(blocks) : 0.0, largest, touched);
    std::printf("  %-22s sound in %.1f %% of the blocks, output peak %.2f dBFS, %lld presses\n", "",
                blocks ? 100.0 * double(sounding) / double(blocks) : 0.0, Db(peak),
                static_cast<long long>(presses));
  }
};

void Performances(const fs::path& folder, int count, int seconds, uint64_t seed) {
  std::printf("\nrandom performances, %d s each, 10 ms blocks on the virtual clock, seed %llu\n",
              seconds, static_cast<unsigned long long>(seed));
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  int failures = 0;
  reporter.SetErrorStream([&](const std::string&, const std::string& line) {
    if (++failures <= 3) std::printf("  (failure: %s)\n", line.c_str());
  });
  toolkit::Scheduler scheduler(clock, reporter);
  audio::EngineOptions options;
  options.output = audio::EngineOptions::Output::Offline;
  options.ended = [&scheduler] { scheduler.NoticeFromAnyThread(); };
  audio::Engine engine(options);
  Folder source(engine, folder);
  sound::SoundBank bank(source);
  performance::Performance perf(bank, clock);
  const app::HandlerTable handlers = perf.Handlers();
  Headless platform;
  app::Program program(platform, scheduler, reporter, handlers);
  program._EarlyStartup();
  program._LateStartup();
  app::Window1& w = program.DefaultWindow();

  constexpr int kBlock = kRate / 100;
  std::vector<float> block(2 * kBlock);
  double lastPass = 0;
  // As the view does: a pass when one is due, at its deadline, or on the heartbeat.
  auto step = [&](Tally* tally) {
    clock.Advance(10000);
    const toolkit::Scheduler::Wait wait = scheduler.Next();
    const double now = clock.Microseconds();
    if (wait.now || wait.deadline <= now ||
        (wait.onEvents && now - lastPass >= toolkit::Scheduler::kHeartbeatMicroseconds)) {
      scheduler.RunPass();
      lastPass = now;
    }
    engine.Render(block.data(), kBlock);
    if (tally == nullptr) return;
    const double reduction = -Db(engine.MasterGain());
    ++tally->blocks;
    tally->over1dB += reduction > 1.0;
    tally->acting += reduction > 0.0;
    tally->largest = std::max(tally->largest, reduction);
    float peak = 0;
    for (float x : block) peak = std::max(peak, std::abs(x));
    tally->sounding += peak > 1e-4f;
    tally->peak = std::max(tally->peak, peak);
  };

  // A performer's hand: cells far more often than the transport; a stop now and then.
  auto weight = [](const std::string& name) {
    if (name == "stop") return 0.2;
    if (name == "play") return 5.0;
    if (name == "with_text" || name == "without_text") return 1.0;
    if (name.starts_with("part")) return 4.0;
    if (name.starts_with("loop")) return 3.0;
    return 2.0;  // a cell's own stop
  };
  std::mt19937_64 random(seed);
  Tally text, plain;
  for (int p = 0; p < count; ++p) {
    const bool withText = p == 0 || std::uniform_real_distribution<>(0, 1)(random) < 0.25;
    w.Select(withText ? "with_text" : "without_text");
    w.Press("play");
    Tally t;
    t.performances = 1;
    std::uniform_int_distribution<int> gap(20, 300);  // 0.2 to 3 s between presses
    int next = gap(random);
    for (int b = 0; b < seconds * 100; ++b) {
      if (b == next) {
        std::vector<std::pair<std::string, double>> enabled;
        double total = 0;
        for (toolkit::Control* control : w.Controls()) {
          if (control->Kind() == toolkit::ControlKind::Worker) continue;
          if (!static_cast<toolkit::VisibleControl*>(control)->Enabled()) continue;
          total += weight(control->Name());
          enabled.emplace_back(control->Name(), total);
        }
        const double pick = std::uniform_real_distribution<>(0, total)(random);
        for (const auto& [name, upTo] : enabled) {
          if (pick > upTo) continue;
          if (name == "with_text" || name == "without_text") {
            w.Select(name);
          } else {
            t.presses += w.Press(name);
          }
          break;
        }
        next += gap(random);
      }
      step(&t);
    }
    t.touched = t.acting > 0;
    (withText ? text : plain).Add(t);
    w.Press("stop");
    for (int b = 0; b < 100; ++b) step(nullptr);  // a second to let the last sounds go
  }
  Tally all;
  all.Add(text);
  all.Add(plain);
  text.Print("with text:");
  plain.Print("without text:");
  all.Print("all:");
  if (failures > 0) std::printf("  %d handler failures reported\n", failures);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder;
  int count = 100, seconds = 60;
  uint64_t seed = 20261213;
  double raise = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--performances") == 0 && i + 1 < argc) {
      count = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--raise-piano") == 0 && i + 1 < argc) {
      raise = std::atof(argv[++i]);
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) {
    // build/<preset>/bench/audio/<this> -> build/<preset>/resources
    folder = audio::ExecutablePath().parent_path().parent_path().parent_path() / "resources";
  }
  if (!fs::exists(folder / "bass .aiff")) {
    std::printf("no composer's files in %s; build the resources first\n", folder.c_str());
    return 1;
  }
  std::printf("using the composer's files in %s\n", folder.c_str());
  ReleaseChoice(folder);
  if (raise != 0) {
    std::printf("\nevery piano file raised by %.1f dB, the recording as it is\n", raise);
    const fs::path raised = RaisedPiano(folder, raise);
    Performances(raised, count, seconds, seed);
    fs::remove_all(raised);
  } else {
    Performances(folder, count, seconds, seed);
  }
  return 0;
}
