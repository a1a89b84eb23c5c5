// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "mixer.h"

namespace audio::detail {

// Turns: the control side groups the commands of one press (its handler and the pass after it)
// so that they reach the voices at one frame together, never split. A turn may name the engine
// frame it lands at; when it closes, the commands every voice then holds are copied, so a turn
// waiting for a later frame keeps its own commands while newer ones are given. The audio thread
// lands each copy at its frame, mid-block if need be, in the order the turns closed.
class Turns {
 public:
  // Closed turns that may wait for the audio thread at once, each with its copy. More than that
  // (no audio thread running) and the further ones land together with the first of them.
  static constexpr int kQueued = 32;

  Turns();

  // Control side, one thread at a time; lock-free.
  void Open() noexcept;
  // Control side; the caller holds the Core's mutex (see Mixer::Copy). Closes the open turn for
  // frame `landAt`, or for the frame the turn before it landed at if that is later; returns its
  // number, counting from 1.
  uint64_t Close(const Mixer& mixer, int64_t landAt) noexcept;

  struct Landing {
    uint64_t turn = 0;
    int64_t frame = 0;
  };
  // Any thread; wait-free. While on, nothing is mixed yet (a device not yet pulling): each plain
  // turn closed is stamped with the steady clock, and once mixing begins the first lands at its
  // first frame and the others as far after it as they closed.
  void HoldByClock(bool on) noexcept { byClock_.store(on, std::memory_order_release); }

  // Any thread; wait-free.
  Landing Last() const noexcept;
  // Any thread; wait-free. The frame turn `turn` landed at, -1 while it has not; a turn that
  // landed kQueued turns or more before the newest answers with the newest one's frame.
  int64_t LandedAt(uint64_t turn) const noexcept;
  // Any thread; wait-free.
  uint64_t Forced() const noexcept { return forced_.load(std::memory_order_relaxed); }

  // Audio thread; wait-free. Called once a block, before Land: fixes which turns it may land.
  void BeginBlock(int64_t firstFrame, int frames) noexcept;
  // Audio thread; wait-free. Lands every turn due at frame `at` of the block begun last, and
  // returns the frame up to which the mixer may run before the next one is due (at most the
  // block's end). Commands given outside any turn land at a block's first frame, when no turn
  // is open or waiting.
  int64_t Land(Mixer& mixer, int64_t at) noexcept;

  // A turn held open this long (a stalled disk, a modal box) lands as it stands.
  int64_t maxHeldFrames = 22050;

 private:
  struct Entry {
    int64_t landAt = 0;
    int count = 0;
    int64_t clockNs = -1;  // closed while held by the clock: when, on the steady clock
  };
  // Audio thread; wait-free. The newest commands land at `at`, with every turn closed so far,
  // unless a turn is open (then false: held, or forced once held too long).
  bool LatchAll(Mixer& mixer, int64_t at, bool blockStart) noexcept;
  // Audio thread; wait-free.
  void Publish(uint64_t turn, int64_t at) noexcept;

  // Twice the turns closed, plus one while a turn is open.
  std::atomic<uint64_t> count_{0};
  // Every turn up to this one has landed, and the copies of those turns may be written again.
  std::atomic<uint64_t> landed_{0};
  // Turns up to this one closed with no room for their copy: they land by a latch of the newest
  // commands, all together.
  std::atomic<uint64_t> uncopied_{0};
  // The newest turn that has landed and the frame where it did: frame << 24 | turn % 2^24.
  std::atomic<uint64_t> landing_{0};
  // Per turn, as landing_: the last kQueued turns' frames.
  std::array<std::atomic<uint64_t>, kQueued> landedAt_{};
  // Blocks that applied commands while a turn was still open, after holding them too long.
  std::atomic<uint64_t> forced_{0};
  static_assert(std::atomic<uint64_t>::is_always_lock_free);

  // Written by the control side before the turn's closing store, read by the audio thread
  // after it; an entry is written again only once `landed_` has passed its turn.
  std::vector<Entry> entries_;
  std::vector<uint64_t> words_;  // kQueued copies of Mixer::kMaxVoices commands

  int64_t lastLandAt_ = 0;  // control side only
  std::atomic<bool> byClock_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  int64_t anchorNs_ = -1;     // audio thread only: the clock time of the first stamped turn
  int64_t anchorFrame_ = 0;   // and the frame it landed at

  // Audio thread only.
  uint64_t closed_ = 0;  // turns closed when the block began
  uint64_t before_ = 0;  // count_ when the block began
  int64_t blockStart_ = 0;
  int64_t blockEnd_ = 0;
  int blockFrames_ = 0;
  uint64_t landedTurns_ = 0;
  int64_t heldFrames_ = 0;
};

}  // namespace audio::detail
