// SPDX-License-Identifier: GPL-3.0-or-later
// How long a sound server takes to start pulling a new stream: a bare SDL2 stream is opened and
// unpaused, and the times of its callbacks are taken until it pulls in step. The engine keeps
// its frames with the clock until then (the device output's "starting" state).
//
//   audio_first_pull <buffer-frames> [runs]

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Pulls {
  std::atomic<int> count{0};
  Clock::time_point times[8];
};

void Callback(void* user, Uint8* stream, int bytes) {
  auto* pulls = static_cast<Pulls*>(user);
  const int n = pulls->count.load(std::memory_order_relaxed);
  if (n < 8) pulls->times[n] = Clock::now();
  pulls->count.store(n + 1, std::memory_order_release);
  std::memset(stream, 0, static_cast<size_t>(bytes));
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<double> steady;
  for (int run = 0; run < runs; ++run) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      std::fprintf(stderr, "audio_first_pull: %s\n", SDL_GetError());
      return 1;
    }
    Pulls pulls;
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(frames);
    want.callback = Callback;
    want.userdata = &pulls;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
      std::fprintf(stderr, "audio_first_pull: %s\n", SDL_GetError());
      return 1;
    }
    const Clock::time_point start = Clock::now();
    SDL_PauseAudioDevice(device, 0);
    // Four callbacks: the device output's sign that a stream pulls in step.
    while (pulls.count.load(std::memory_order_acquire) < 4 && Clock::now() - start < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int got = std::min(pulls.count.load(std::memory_order_acquire), 4);
    std::printf("run %d (%s, %d-frame blocks): callbacks at", run + 1, SDL_GetCurrentAudioDriver(),
                frames);
    for (int i = 0; i < got; ++i) std::printf(" %.1f", Ms(pulls.times[i] - start));
    std::printf(" ms\n");
    if (got == 4) steady.push_back(Ms(pulls.times[3] - start));
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  if (steady.empty()) return 1;
  std::sort(steady.begin(), steady.end());
  std::printf("unpaused to pulling in step (4th callback): median %.0f ms, worst %.0f ms\n",
              steady[steady.size() / 2], steady.back());
  return 0;
}
