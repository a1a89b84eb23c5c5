// SPDX-License-Identifier: GPL-3.0-or-later
// Plays a looping 441 Hz sine through the device output for a while, for recording the sound
// server's monitor and counting dropouts (see dropouts.sh). Prints the output it got.
//
//   audio_device_run <buffer-frames> <seconds> [--stall] [--record]
//
// With --stall the tap sleeps three blocks' time, three times 50 ms apart, a second into the
// sine, as an overloaded machine would: the engine then moves to 512-frame blocks, and says when.
// With --record the recorder hangs on the tap and writes everything to a WAV, as --record does.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "capture/recorder.h"
#include "platform/audio/engine.h"
#include "synth.h"

int main(int argc, char** argv) {
  const int buffer = argc > 1 ? std::atoi(argv[1]) : 256;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 7.4;
  const auto file = std::filesystem::temp_directory_path() / "ostinova-device-sine.aif";
  bench::WriteSine(file, 44100, 441, 0.5);  // 441 whole periods: the loop is seamless
  bool stall = false;
  bool record = false;
  for (int i = 3; i < argc; ++i) {
    stall = stall || std::strcmp(argv[i], "--stall") == 0;
    record = record || std::strcmp(argv[i], "--record") == 0;
  }
  const auto take = std::filesystem::temp_directory_path() /
                    ("ostinova-device-take-" + std::to_string(buffer) + ".wav");
  std::unique_ptr<capture::Recorder> recorder;
  if (record) {
    recorder = std::make_unique<capture::Recorder>(
        take, 44100, [](const std::string& line) { std::printf("recorder: %s\n", line.c_str()); });
    recorder->StartAt(0);
  }
  audio::EngineOptions options;
  options.bufferFrames = buffer;
  std::atomic<int64_t> firstBlock{0};
  std::atomic<int64_t> sineFrom{0};  // steady-clock ns when the sine was started
  std::atomic<int64_t> sounding{0};  // frames since the sine's first non-silent block
  options.tap = [&](const float* frames, int count) {
    if (recorder) recorder->Tap(frames, count);
    if (firstBlock.load(std::memory_order_relaxed) == 0) {
      firstBlock.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    if (sounding.load(std::memory_order_relaxed) == 0 && frames[2 * (count - 1)] == 0.0f) return;
    const int64_t before = sounding.fetch_add(count, std::memory_order_relaxed);
    for (const int64_t at : {44100, 44100 + 2205, 44100 + 4410}) {
      if (stall && before < at && before + count >= at) {
        // Bench only: the audio thread never sleeps in the program.
        std::this_thread::sleep_for(std::chrono::microseconds(3 * 1'000'000 * count / 44100));
      }
    }
  };
  const auto opened = std::chrono::steady_clock::now();
  options.notice = [&sineFrom](const std::string& line) {
    std::printf("engine: %s\n", line.c_str());
    if (sineFrom.load() != 0 && line.find("now 512") != std::string::npos) {
      const auto from = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(sineFrom.load()));
      std::printf("moved to 512-frame blocks %.3f s after the sine began\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
    }
    std::fflush(stdout);
  };
  audio::Engine engine(options);
  std::printf("output %s, buffer %d frames\n", engine.OutputName().c_str(), buffer);
  // Kept running and idle first, as the program does from start-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (firstBlock.load() != 0) {
    const auto first = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(firstBlock.load()));
    std::printf("first callback %.1f ms after the engine was created\n",
                std::chrono::duration<double, std::milli>(first - opened).count());
  }
  auto sine = engine.Open(file);
  sineFrom.store(std::chrono::steady_clock::now().time_since_epoch().count());
  sine->PlayLooping();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  sine->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::filesystem::remove(file);
  if (recorder) {
    std::printf("recording: %lld frames lost to a full ring\n",
                static_cast<long long>(recorder->LostFrames()));
  }
  std::filesystem::remove(take);
  return 0;
}
