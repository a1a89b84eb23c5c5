// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's cost on the audio thread: what Tap takes per block while its writer thread
// writes a WAV beside it, paced as a device would call it, beside the mixer's own cost for the
// same block with four voices playing, measured in the same run. Then a whole offline render
// with and without the recorder's tap. Prints; asserts nothing.
//
//   capture_recorder_bench [seconds] [block-frames]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/recorder.h"
#include "platform/audio/engine.h"
#include "synth.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ns(Clock::duration d) {
  return std::chrono::duration<double, std::nano>(d).count();
}

struct Spread {
  double median, p99, max;
};

Spread Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

// An offline engine with four looping voices: the mix a recorder would be fed.
struct Mix {
  explicit Mix(const fs::path& folder, std::function<void(const float*, int)> tap = nullptr) {
    audio::EngineOptions options;
    options.output = audio::EngineOptions::Output::Offline;
    options.tap = std::move(tap);
    engine = std::make_unique<audio::Engine>(options);
    for (int i = 0; i < 4; ++i) {
      const fs::path file = folder / ("voice" + std::to_string(i) + ".wav");
      if (!fs::exists(file)) bench::WriteTones(file, 2.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
      sounds.push_back(engine->Open(file));
      sounds.back()->PlayLooping();
    }
  }
  std::unique_ptr<audio::Engine> engine;
  std::vector<std::shared_ptr<audio::Sound>> sounds;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int block = argc > 2 ? std::atoi(argv[2]) : 256;
  const fs::path folder =
      fs::temp_directory_path() / ("ostinova-recorder-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::printf(
      "block %d frames, %.1f s paced as a device calls, writer writing a 24-bit WAV in %s\n", block,
      seconds, folder.c_str());

  // Paced: one block every block's time, as the device's callback comes, with the writer
  // waking beside it; each block is mixed (the baseline) and then tapped, both timed.
  std::vector<double> mixNs, tapNs;
  int64_t lost = 0;
  {
    capture::Recorder recorder(folder / "take.wav", 44100, [](const std::string& line) {
      std::printf("recorder: %s\n", line.c_str());
    });
    recorder.StartAt(0);
    Mix mix(folder);
    std::vector<float> out(2 * block);
    const auto period = std::chrono::duration<double>(double(block) / 44100.0);
    const auto begin = Clock::now();
    const long blocks = std::lround(seconds * 44100.0 / block);
    for (long i = 0; i < blocks; ++i) {
      std::this_thread::sleep_until(begin +
                                    std::chrono::duration_cast<Clock::duration>(period * i));
      const auto t0 = Clock::now();
      mix.engine->Render(out.data(), block);
      const auto t1 = Clock::now();
      recorder.Tap(out.data(), block);
      const auto t2 = Clock::now();
      mixNs.push_back(Ns(t1 - t0));
      tapNs.push_back(Ns(t2 - t1));
    }
    lost = recorder.LostFrames();
  }
  const Spread mixS = Of(mixNs), tapS = Of(tapNs);
  std::printf("baseline: mixing one block, 4 voices: median %.0f ns, p99 %.0f ns, max %.0f ns\n",
              mixS.median, mixS.p99, mixS.max);
  std::printf("recorder: Tap of one block: median %.0f ns, p99 %.0f ns, max %.0f ns\n", tapS.median,
              tapS.p99, tapS.max);
  std::printf(
      "recorder cost per block: %.1f %% of the mix (median), %.1f %% (p99); %.4f %% of the "
      "block's %.0f us\n",
      100.0 * tapS.median / mixS.median, 100.0 * tapS.p99 / mixS.p99,
      100.0 * tapS.median / (1e9 * block / 44100.0), 1e6 * block / 44100.0);
  std::printf("frames lost to a full ring: %lld\n", static_cast<long long>(lost));
  struct stat st {};
  if (::stat((folder / "take.wav").c_str(), &st) == 0) {
    std::printf("file: %lld bytes for %ld frames\n", static_cast<long long>(st.st_size),
                std::lround(seconds * 44100.0 / block) * block);
  }

  // Unpaced: a whole offline render with the tap and without, alternated, best of three each.
  const int renderBlocks = static_cast<int>(60.0 * 44100 / block);
  auto render = [&](bool record) {
    std::unique_ptr<capture::Recorder> recorder;
    if (record) {
      // A ring for the whole minute: unpaced, the writer cannot keep up with a render.
      capture::RecorderOptions options;
      options.ringFrames = renderBlocks * block + block;
      recorder =
          std::make_unique<capture::Recorder>(folder / "render.wav", 44100, nullptr, options);
      recorder->StartAt(0);
    }
    Mix mix(folder, record ? std::function<void(const float*, int)>(
                                 [&](const float* b, int n) { recorder->Tap(b, n); })
                           : nullptr);
    std::vector<float> out(2 * block);
    const auto t0 = Clock::now();
    for (int i = 0; i < renderBlocks; ++i) mix.engine->Render(out.data(), block);
    return Ns(Clock::now() - t0) / renderBlocks;
  };
  double off = 1e18, on = 1e18;
  for (int round = 0; round < 3; ++round) {
    off = std::min(off, render(false));
    on = std::min(on, render(true));
  }
  std::printf(
      "offline render of 60 s, per block: without the recorder %.0f ns, with it %.0f ns, "
      "ratio %.3f\n",
      off, on, on / off);
  fs::remove_all(folder);
  return 0;
}
