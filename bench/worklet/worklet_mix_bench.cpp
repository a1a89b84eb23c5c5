// SPDX-License-Identifier: GPL-3.0-or-later
// What one 128-frame block of the web edition's mixer costs: the worklet's engine (mixer and
// master limiter) natively, and the same compiled to WebAssembly under Node, in one run, for 0,
// 1, 10 and 26 looping voices. A block lasts 2902 us at 44.1 kHz.
//
//   worklet_mix_bench [SITE]   (SITE: the built site, build/web by default)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/web/worklet_engine.h"

namespace {

constexpr int kBlock = 128;
constexpr double kSeconds = 20;

double NativeMicroseconds(int voices) {
  constexpr int frames = 44100;
  web::WorkletEngine engine;
  web::Batch loops{1};
  for (int v = 0; v < voices; ++v) {
    engine.Bind(v, v);
    web::AppendCommand(loops, {v, web::Op::PlayLooping, 1, 100});
  }
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> noise(-0.025f, 0.025f);
  std::vector<float> left(frames), right(frames);
  for (int v = 0; v < voices; ++v) {
    for (int i = 0; i < frames; ++i) left[i] = noise(rng), right[i] = noise(rng);
    engine.Announce(v, frames);
    engine.Append(v, left.data(), right.data(), frames);
    engine.Finish(v, frames);
  }
  engine.Apply(loops.data(), loops.size());
  std::vector<float> out(2 * kBlock);
  for (int b = 0; b < 200; ++b) engine.Render(out.data(), kBlock);
  const int blocks = static_cast<int>(44100 * kSeconds / kBlock);
  const auto t0 = std::chrono::steady_clock::now();
  for (int b = 0; b < blocks; ++b) engine.Render(out.data(), kBlock);
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / blocks;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path site = argc > 1 ? argv[1] : OSTINOVA_WEB_SITE;
  const std::filesystem::path wasm = site / "ostinova-worklet.wasm";
  const bool withWasm =
      std::filesystem::exists(wasm) && std::system("node --version >/dev/null 2>&1") == 0;
  if (!withWasm) std::printf("no %s or no node: the native figures alone\n", wasm.c_str());
  for (int voices : {0, 1, 10, 26}) {
    std::printf("native %d voices: %.2f us per block\n", voices, NativeMicroseconds(voices));
    std::fflush(stdout);
    if (!withWasm) continue;
    const std::string command = "node '" + std::string(OSTINOVA_WORKLET_SCRIPT) + "' '" +
                                wasm.string() + "' " + std::to_string(voices) + " " +
                                std::to_string(kSeconds);
    if (std::system(command.c_str()) != 0) std::printf("wasm %d voices: failed\n", voices);
  }
  return 0;
}
