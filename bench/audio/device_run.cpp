// Plays a looping 441 Hz sine through the device output for a while, for recording the sound
// server's monitor and counting dropouts (see dropouts.sh). Prints the output it got.
//
//   audio_device_run <buffer-frames> <seconds>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/engine.h"
#include "synth.h"

int main(int argc, char** argv) {
  const int buffer = argc > 1 ? std::atoi(argv[1]) : 256;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 7.4;
  const auto file = std::filesystem::temp_directory_path() / "ostinova-device-sine.aif";
  bench::WriteSine(file, 44100, 441, 0.5);  // 441 whole periods: the loop is seamless
  audio::EngineOptions options;
  options.bufferFrames = buffer;
  std::atomic<int64_t> firstBlock{0};
  options.tap = [&firstBlock](const float*, int) {
    if (firstBlock.load(std::memory_order_relaxed) == 0) {
      firstBlock.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  };
  const auto opened = std::chrono::steady_clock::now();
  options.notice = [](const std::string& line) { std::printf("engine: %s\n", line.c_str()); };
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
  sine->PlayLooping();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  sine->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::filesystem::remove(file);
  return 0;
}
