// SPDX-License-Identifier: GPL-3.0-or-later
#include "turns.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <limits>

namespace audio::detail {

Turns::Turns()
    : entries_(kQueued),
      words_(static_cast<size_t>(kQueued) * Mixer::kMaxVoices, Mixer::kNoCommand) {}

void Turns::Open() noexcept {
  // Every command that follows is a release store, which carries this opening with it.
  [[maybe_unused]] const uint64_t was = count_.fetch_add(1, std::memory_order_relaxed);
  assert((was & 1) == 0 && "turns do not nest");
}

uint64_t Turns::Close(const Mixer& mixer, int64_t landAt) noexcept {
  const uint64_t turn = count_.load(std::memory_order_relaxed) / 2 + 1;
  // A later turn never lands before an earlier one.
  lastLandAt_ = std::max(lastLandAt_, landAt);
  if (turn - landed_.load(std::memory_order_acquire) <= kQueued) {
    const size_t slot = turn % kQueued;
    int64_t clockNs = -1;
    if (landAt == std::numeric_limits<int64_t>::min() && byClock_.load(std::memory_order_acquire)) {
      clockNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
    }
    entries_[slot] = {lastLandAt_, mixer.Copy(&words_[slot * Mixer::kMaxVoices]), clockNs};
  } else {
    uncopied_.store(turn, std::memory_order_release);
  }
  const uint64_t now = count_.fetch_add(1, std::memory_order_release) + 1;
  assert((now & 1) == 0 && "a turn closes only once");
  return now / 2;
}

Turns::Landing Turns::Last() const noexcept {
  const uint64_t word = landing_.load(std::memory_order_acquire);
  const uint64_t closed = count_.load(std::memory_order_acquire) / 2;
  // The word keeps the turn's low 24 bits; it is never more than 2^23 turns behind.
  const uint64_t turn = closed - ((closed - word) & 0xFFFFFF);
  return {turn, static_cast<int64_t>(word >> 24)};
}

int64_t Turns::LandedAt(uint64_t turn) const noexcept {
  const Landing last = Last();
  if (turn > last.turn) return -1;
  const uint64_t word = landedAt_[turn % kQueued].load(std::memory_order_acquire);
  return (word & 0xFFFFFF) == (turn & 0xFFFFFF) ? static_cast<int64_t>(word >> 24) : last.frame;
}

void Turns::BeginBlock(int64_t firstFrame, int frames) noexcept {
  before_ = count_.load(std::memory_order_acquire);
  closed_ = before_ / 2;
  blockStart_ = firstFrame;
  blockEnd_ = firstFrame + frames;
  blockFrames_ = frames;
}

int64_t Turns::Land(Mixer& mixer, int64_t at) noexcept {
  // Each round but the last lands a turn, and no more than kQueued wait with copies.
  for (int round = 0; round <= kQueued; ++round) {
    if (landedTurns_ == closed_) {
      if (at == blockStart_) LatchAll(mixer, at, true);
      return blockEnd_;
    }
    const uint64_t next = landedTurns_ + 1;
    if (next <= uncopied_.load(std::memory_order_acquire)) {
      LatchAll(mixer, at, at == blockStart_);
      return blockEnd_;
    }
    const size_t slot = next % kQueued;
    int64_t when = std::max(entries_[slot].landAt, at);
    if (const int64_t stamp = entries_[slot].clockNs; stamp >= 0) {
      if (anchorNs_ < 0) {
        anchorNs_ = stamp;
        anchorFrame_ = at;
      }
      when = std::max(when, anchorFrame_ + (stamp - anchorNs_) * kSampleRate / 1'000'000'000);
    }
    if (when > at) return std::min(when, blockEnd_);
    mixer.Take(&words_[slot * Mixer::kMaxVoices], entries_[slot].count);
    heldFrames_ = 0;
    Publish(next, at);
  }
  return blockEnd_;
}

bool Turns::LatchAll(Mixer& mixer, int64_t at, bool blockStart) noexcept {
  // A seqlock read: the voices take the newest commands only when no turn was open and none
  // closed while they read them; otherwise they keep the old ones. A command latched from an
  // open turn was stored (release) after the turn opened, so its acquire load makes the opening
  // visible to the second look at the count: no fence needed.
  mixer.Latch();
  const bool whole = (before_ & 1) == 0 && count_.load(std::memory_order_relaxed) == before_;
  if (!whole) {
    if (!blockStart) return false;
    if (heldFrames_ < maxHeldFrames) {
      heldFrames_ += blockFrames_;
      return false;
    }
    forced_.fetch_add(1, std::memory_order_relaxed);
  }
  mixer.Commit();
  heldFrames_ = 0;
  if (closed_ != landedTurns_) Publish(closed_, at);
  return true;
}

void Turns::Publish(uint64_t turn, int64_t at) noexcept {
  // A latch lands every closed turn at once; only the last kQueued can be asked for.
  for (uint64_t t = std::max(landedTurns_ + 1, turn - std::min<uint64_t>(turn, kQueued - 1));
       t <= turn; ++t) {
    landedAt_[t % kQueued].store(static_cast<uint64_t>(at) << 24 | (t & 0xFFFFFF),
                                 std::memory_order_release);
  }
  landedTurns_ = turn;
  landing_.store(static_cast<uint64_t>(at) << 24 | (turn & 0xFFFFFF), std::memory_order_release);
  landed_.store(turn, std::memory_order_release);
}

}  // namespace audio::detail
