// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The audio worklet's side of the sound: the engine's own mixer voices and master limiter,
// driven by the page's turns instead of a device thread. Everything here runs on the worklet's
// one thread: messages are applied between two blocks, so a turn lands whole at one block's
// first frame without any turn counting of its own.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "command_path.h"
#include "platform/audio/master_limiter.h"
#include "platform/audio/mixer.h"

namespace web {

class WorkletEngine {
 public:
  // Longest sound a voice can hold: 50 minutes at 44.1 kHz.
  static constexpr int64_t kMaxFrames = int64_t{1} << 27;
  static constexpr int kMaxVoices = 256;
  static constexpr int kMaxStores = 256;

  WorkletEngine();
  ~WorkletEngine();
  WorkletEngine(const WorkletEngine&) = delete;
  WorkletEngine& operator=(const WorkletEngine&) = delete;

  // A turn's commands, as CommandPath sent them; they take effect at the next block. A turn that
  // starts a voice whose file has not a single sample stored yet waits for it, and the turns
  // after it wait behind it, so that every turn lands where its sounds begin, as a first use
  // that decodes its head at once does on the desktop; after kMaxHoldFrames it lands anyway.
  void Apply(const int32_t* batch, std::size_t words);
  static constexpr int64_t kMaxHoldFrames = 5 * 44100;

  // A file's samples, in order, as the page decodes them, into a store of their own that a
  // voice is bound to at its first use (or before: Bind makes the voice). The page fills the
  // stores ahead, so a first use finds its samples there. A voice whose samples have not all
  // come yet holds its place in silence and goes on from there, as a voice behind its decoder.
  void Announce(int store, int64_t totalFrames);
  void Append(int store, const float* left, const float* right, int64_t frames);
  void Finish(int store, int64_t totalFrames);
  void Bind(int voice, int store);

  // Mixes, limits and counts one block of interleaved stereo. Wait-free.
  void Render(float* interleavedStereo, int frames) noexcept;

  int64_t Frame() const { return frame_; }
  CommandPath::Landing LastLanding() const { return landing_; }
  // Play-onces that reached their end since the last call: voice and generation, in pairs.
  const std::vector<uint32_t>& Ended() const { return ended_; }
  void ClearEnded() { ended_.clear(); }
  // The play head of a voice as of the last block, or -1.
  int64_t Position(int voice) const;
  int Voices() const { return static_cast<int>(voices_.size()); }
  // Blocks in which some playing voice found its samples not there yet.
  uint64_t StarvedBlocks() const { return starved_; }
  float LimiterGain() const { return limiter_.LastBlockGain(); }

 private:
  struct Slot {
    std::shared_ptr<audio::detail::Pcm> pcm;
    std::unique_ptr<audio::detail::Voice> voice;
    uint32_t onceGeneration = 0;  // a play-once awaiting its end, 0 for none
    bool bound = false;           // its samples come from a store the page fills
  };
  void ApplyNow(const int32_t* batch, std::size_t words);
  // No voice the turn starts is still waiting for its file's first samples.
  bool Ready(const int32_t* batch, std::size_t words);
  Slot* SlotOf(int voice);
  void Open(int voice, std::shared_ptr<audio::detail::Pcm> pcm);
  audio::detail::Pcm* Store(int store);

  audio::detail::Mixer mixer_;
  audio::detail::MasterLimiter limiter_;
  std::vector<Slot> voices_;
  std::vector<std::shared_ptr<audio::detail::Pcm>> stores_;
  std::vector<float> interleave_;
  std::vector<uint32_t> ended_;
  int64_t frame_ = 0;
  uint64_t pendingTurn_ = 0;
  CommandPath::Landing landing_;
  uint64_t starved_ = 0;
  std::vector<std::vector<int32_t>> held_;  // turns waiting for samples, oldest first
  int64_t heldSince_ = 0;
};

}  // namespace web
