// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline for the device output: a bare SDL2 stream at a given block size, nothing of ours
// between SDL and the sound server. Plays a 441 Hz sine (or silence, as an idle program does)
// from the callback for a while.
//
//   audio_bare_stream <buffer-frames> <seconds> [--silent]

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <thread>

namespace {

// Silence for the first 1.5 s (the engine's runner idles as long before it plays), then the
// sine for the given time, then silence again.
struct Sine {
  bool silent = false;
  int64_t frame = 0;
  int64_t from = 0, to = 0;
};

void Callback(void* user, Uint8* stream, int bytes) {
  auto* sine = static_cast<Sine*>(user);
  auto* out = reinterpret_cast<float*>(stream);
  const int frames = bytes / static_cast<int>(2 * sizeof(float));
  for (int i = 0; i < frames; ++i, ++sine->frame) {
    const bool on = !sine->silent && sine->frame >= sine->from && sine->frame < sine->to;
    const float v = !on ? 0.0f
                                 : 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 441 *
                                                                      double(sine->frame % 44100) / 44100));
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int buffer = argc > 1 ? std::atoi(argv[1]) : 256;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 7.4;
  Sine sine;
  sine.silent = argc > 3 && std::strcmp(argv[3], "--silent") == 0;
  sine.from = 44100 * 3 / 2;
  sine.to = sine.from + static_cast<int64_t>(seconds * 44100);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "audio_bare_stream: %s\n", SDL_GetError());
    return 1;
  }
  SDL_AudioSpec want{};
  want.freq = 44100;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(buffer);
  want.callback = Callback;
  want.userdata = &sine;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    std::fprintf(stderr, "audio_bare_stream: %s\n", SDL_GetError());
    return 1;
  }
  std::printf("bare SDL2 stream on %s, buffer %d frames\n", SDL_GetCurrentAudioDriver(), have.samples);
  std::fflush(stdout);
  SDL_PauseAudioDevice(device, 0);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 1.8));
  SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return 0;
}
