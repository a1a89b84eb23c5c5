#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "sound.h"

namespace audio {

// A file that gives no usable sound; what() names the file and the reason.
class LoadError : public std::runtime_error {
  using runtime_error::runtime_error;
};

struct EngineOptions {
  enum class Output { Offline, Silent, Device };
  // Device: SDL2; with no usable device it falls back to Silent by itself and says so once
  // through `notice`. Silent: no sound, but paced against the wall clock so every sound lasts
  // its true length. Offline: nothing runs by itself; Render pulls the frames.
  Output output = Output::Device;
  // Frames per block. The device output moves from 256 to 512 if callbacks keep coming late.
  int bufferFrames = 256;
  // Called from a non-real-time thread, one line per event (fallback, device lost, reopened).
  std::function<void(const std::string&)> notice;
  // Called on the audio thread with every block just mixed (interleaved stereo). It must not
  // block or allocate; meters, recorders and latency probes hang here.
  std::function<void(const float* interleavedStereo, int frames)> tap;
  // Called on the audio thread when a play-once sound reaches its end, once IsPlaying answers
  // false. It must not block or allocate: it hands the news to the main thread.
  std::function<void()> ended;
};

namespace detail {
struct Core;
class Output;
}  // namespace detail

// The real-time engine: one voice per sound, one output running from construction to
// destruction. Make it at start-up: a sound server may take a second to start a new stream,
// and that second must not fall on the first press. Every member may be called from any thread.
class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens one file as a sound. PCM files (AIFF, WAV) and short compressed ones are decoded
  // whole here; a long compressed file (the MP3) returns at once and goes on decoding in the
  // background. Throws LoadError for anything that gives no usable sound: missing, empty,
  // truncated, garbage, a directory, a dangling link.
  std::shared_ptr<Sound> Open(const std::filesystem::path& file);

  // Offline output only: mixes `frames` frames of interleaved stereo float, advancing every
  // sound. Commands given before the call take effect at its first frame.
  void Render(float* interleavedStereo, int frames);

  int SampleRate() const;
  // "offline", "silent", or the SDL driver in use, e.g. "pulseaudio".
  std::string OutputName() const;

 private:
  EngineOptions options_;
  std::shared_ptr<detail::Core> core_;
  std::unique_ptr<detail::Output> output_;
};

}  // namespace audio
