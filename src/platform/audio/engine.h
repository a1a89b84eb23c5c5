// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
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

// Every output plays the mix this many frames (1.45 ms) late: the master limiter looks that far
// ahead so it can lower the gain smoothly before a peak instead of clipping it. Below -1 dBFS
// nothing else changes; whoever lines the output up with the files shifts by this.
inline constexpr int kMasterDelayFrames = 64;

namespace detail {
struct Core;
class Output;
class Device;
}  // namespace detail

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
  // Called on the audio thread with every block just mixed and limited (interleaved stereo), as
  // it leaves for the device. It must not block or allocate; meters, recorders and latency
  // probes hang here.
  std::function<void(const float* interleavedStereo, int frames)> tap;
  // Called on the audio thread when a play-once sound reaches its end, once IsPlaying answers
  // false. It must not block or allocate: it hands the news to the main thread.
  std::function<void()> ended = nullptr;
  // Offline only: Render first waits for the decoders to have decoded what it is about to mix,
  // so an offline render is exact however far it runs ahead of real time. Off, it mixes at once
  // as the audio thread does, and a sound whose decoder is behind holds its place in silence.
  bool offlineWaitsForDecoders = true;
  // Called on a sound's decoding thread before each block it decodes in the background, and
  // once when it stops; tests hold or throttle the decoder here.
  std::function<void()> decoderPace = nullptr;
  // A sound longer than streamAboveFrames (20 s: the spoken text, never a cell) is not held
  // whole while it plays once: it is decoded streamAheadFrames (about 3 s) ahead of its play
  // head, on its decoding thread, and what the play head has passed is dropped. Its first
  // streamKeptFrames (about 1.5 s) stay, for a restart to begin at once while the decoder starts
  // again behind it. A sound that loops is kept whole from its first PlayLooping.
  int64_t streamAboveFrames = 20 * 44100;
  int64_t streamAheadFrames = 4 * 32768;
  int64_t streamKeptFrames = 2 * 32768;
  // How long the audio thread holds new commands back while a turn stays open (see OpenTurn)
  // before it applies them anyway: half a second, longer than any handler with its first uses
  // of the sound files takes. Tests that race a turn against an offline render, which runs far
  // ahead of real time, hold for ever.
  int64_t turnHoldFrames = 22050;
  // Tests only: stands in for SDL's device, so a test can hold it and say when it pulls.
  std::function<std::unique_ptr<detail::Device>(detail::Core&, int bufferFrames)> device = nullptr;
};


// The real-time engine: one voice per sound, one output running from construction to
// destruction. Make it at start-up: a sound server may take two seconds to start pulling a new
// stream; the turns closed meanwhile keep their distances on the clock and land from its first
// frame on, so presses made apart sound apart. Every member may be called from any thread.
class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens one file as a sound: reads its header and decodes a head of a fraction of a second
  // here, and the rest on a thread of its own, far ahead of any play head, so a first press
  // never waits for the disk. Throws LoadError for anything that gives no usable sound: missing,
  // empty, truncated, garbage, a directory, a dangling link. Damage that shows only further into
  // a compressed stream ends the sound there with a short fade, and is told through `notice`.
  std::shared_ptr<Sound> Open(const std::filesystem::path& file);

  // Offline output only: mixes `frames` frames of interleaved stereo float, advancing every
  // sound. Commands given before the call take effect at its first mixed frame, which comes out
  // kMasterDelayFrames later. Not real-time: it may wait for the decoders (see
  // offlineWaitsForDecoders).
  void Render(float* interleavedStereo, int frames);

  // Frames mixed since the engine was made, counted by whichever output runs (offline: by
  // Render). Commands given now take effect at this frame or the next block's first; they are
  // heard kMasterDelayFrames later.
  int64_t Frame() const;

  // The master limiter's smallest gain over the block last mixed: 1 when it left the block
  // alone, below 1 when the sum would have passed -1 dBFS. Any thread; wait-free.
  float MasterGain() const;

  // Turns, from one control thread at a time. The commands given between OpenTurn and
  // CloseTurn land together at one frame, never split over two. The audio thread never waits
  // for a turn: while one is open it keeps every voice on its old commands (for at most
  // turnHoldFrames, then it applies what it sees and counts a forced landing).
  void OpenTurn();
  // Lands the turn at the next block's first frame. Returns the turn's number, counting from 1.
  uint64_t CloseTurn();
  // Lands the turn at exactly frame `landAt`, mid-block if need be; a frame already mixed means
  // the next block's first. A later turn never lands before an earlier one: it waits for it.
  uint64_t CloseTurn(int64_t landAt);
  struct Landing {
    uint64_t turn = 0;  // every turn up to this one has landed, 0 for none yet
    int64_t frame = 0;  // the first frame that turn's commands sounded in
  };
  Landing LastLanding() const;
  // The frame turn `turn` landed at, -1 while it has not. Turns land in order; one asked for
  // long after (32 turns later) answers with the newest landing's frame.
  int64_t LandedAt(uint64_t turn) const;
  uint64_t ForcedLandings() const;

  // Whether what is mixed now is heard: false only while a device has not yet begun to pull.
  // A replay waits for it.
  bool Heard() const;

  // Times a decoder fell so far back that its play head came within 93 ms of the frames
  // decoded, or reached them and held its place; each is also told through `notice`. An offline
  // render that waits for its decoders counts none: it is always close behind them by design.
  uint64_t DecodersBehind() const;

  int SampleRate() const;
  // "offline", "silent", or the SDL driver in use, e.g. "pulseaudio".
  std::string OutputName() const;

 private:
  EngineOptions options_;
  std::shared_ptr<detail::Core> core_;
  std::unique_ptr<detail::Output> output_;
  // Shared with the decoding threads, which may outlive the engine with their sounds.
  std::shared_ptr<std::atomic<uint64_t>> decodersBehind_;
};

}  // namespace audio
