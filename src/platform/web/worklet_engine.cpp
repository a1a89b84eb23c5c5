// SPDX-License-Identifier: GPL-3.0-or-later
#include "worklet_engine.h"

#include <algorithm>


namespace web {

using audio::detail::Pcm;
using audio::detail::Voice;

WorkletEngine::WorkletEngine() {
  // Room is reserved up front. Render pushes into ended_ only while it fits, one
  // voice-and-generation pair per voice, and resizing voices_ within kMaxVoices never moves the
  // slots.
  voices_.reserve(kMaxVoices);
  ended_.reserve(2 * kMaxVoices);
}

WorkletEngine::~WorkletEngine() = default;

WorkletEngine::Slot* WorkletEngine::SlotOf(int voice) {
  // Out-of-range voices and slots that were never opened, or whose mixer add failed, read as null.
  if (voice < 0 || voice >= Voices() || !voices_[static_cast<std::size_t>(voice)].voice) {
    return nullptr;
  }
  return &voices_[static_cast<std::size_t>(voice)];
}

void WorkletEngine::Open(int voice, std::shared_ptr<Pcm> pcm) {
  if (voice < 0 || voice >= kMaxVoices) return;
  if (voice >= Voices()) voices_.resize(static_cast<std::size_t>(voice) + 1);
  Slot& slot = voices_[static_cast<std::size_t>(voice)];
  // An open voice keeps its samples, so a later Open or Bind does not replace them.
  if (slot.voice) return;
  slot.pcm = pcm ? std::move(pcm) : std::make_shared<Pcm>(kMaxFrames);
  slot.voice = std::make_unique<Voice>(slot.pcm, nullptr);
  // If the mixer refuses the voice, the slot reads as unopened again; its samples are kept.
  if (!mixer_.Add(slot.voice.get())) slot.voice.reset();
}

Pcm* WorkletEngine::Store(int store) {
  if (store < 0 || store >= kMaxStores) return nullptr;
  if (store >= static_cast<int>(stores_.size()))
    stores_.resize(static_cast<std::size_t>(store) + 1);
  std::shared_ptr<Pcm>& pcm = stores_[static_cast<std::size_t>(store)];
  // Stores are made on first mention, so Announce, Append, Finish and Bind may reach a store in
  // any order.
  if (!pcm) pcm = std::make_shared<Pcm>(kMaxFrames);
  return pcm.get();
}

void WorkletEngine::Bind(int voice, int store) {
  if (Store(store) == nullptr) return;
  Open(voice, stores_[static_cast<std::size_t>(store)]);
  if (Slot* slot = SlotOf(voice)) slot->bound = true;
}

bool WorkletEngine::Ready(const int32_t* batch, std::size_t words) {
  const std::size_t count = (words - kBatchHeader) / kCommandWords;
  for (std::size_t i = 0; i < count; ++i) {
    const Command c = CommandAt(batch, i);
    // Only Play and PlayLooping can hold a turn. They hold it only for a bound voice whose store
    // reports a nonzero total but nothing available yet; a total of 0 never holds.
    if (c.op != Op::Play && c.op != Op::PlayLooping) continue;
    const Slot* slot = SlotOf(c.voice);
    if (slot != nullptr && slot->bound && slot->pcm->Available() == 0 && slot->pcm->Total() != 0) {
      return false;
    }
  }
  return true;
}

void WorkletEngine::Apply(const int32_t* batch, std::size_t words) {
  if (words < kBatchHeader) return;
  if (held_.empty() && Ready(batch, words)) {
    ApplyNow(batch, words);
    return;
  }
  // Once anything is held, later turns queue behind it even when ready, keeping turn order. The
  // wait is timed from the frame the queue started.
  if (held_.empty()) heldSince_ = frame_;
  held_.emplace_back(batch, batch + words);
}

void WorkletEngine::ApplyNow(const int32_t* batch, std::size_t words) {
  const std::size_t count = (words - kBatchHeader) / kCommandWords;
  for (std::size_t i = 0; i < count; ++i) {
    const Command c = CommandAt(batch, i);
    // Open is handled before SlotOf, since the voice does not exist yet.
    if (c.op == Op::Open) {
      Open(c.voice, nullptr);
      continue;
    }
    Slot* slot = SlotOf(c.voice);
    if (slot == nullptr) continue;
    switch (c.op) {
      case Op::Play:
        slot->voice->Play(false);
        // Only a play-once records its generation, which Render reports at its end; looping and
        // stopping clear it so no end is reported.
        slot->onceGeneration = c.generation;
        break;
      case Op::PlayLooping:
        slot->voice->Play(true);
        slot->onceGeneration = 0;
        break;
      case Op::Stop:
        slot->voice->Stop();
        slot->onceGeneration = 0;
        break;
      case Op::Volume:
        slot->voice->SetVolume(c.volume);
        break;
      case Op::Open:
        break;
    }
  }
  // The batch's first word is its turn number. Render records it as landing at the next block's
  // first frame.
  pendingTurn_ = static_cast<uint32_t>(batch[0]);
}

void WorkletEngine::Announce(int store, int64_t totalFrames) {
  if (Pcm* pcm = Store(store)) pcm->Announce(std::min(totalFrames, kMaxFrames));
}

void WorkletEngine::Append(int store, const float* left, const float* right, int64_t frames) {
  Pcm* pcm = Store(store);
  if (pcm == nullptr || frames <= 0) return;
  // The buffer is reused across calls. With frames = 3 it holds L0 R0 L1 R1 L2 R2.
  interleave_.resize(static_cast<std::size_t>(frames) * 2);
  for (int64_t i = 0; i < frames; ++i) {
    interleave_[static_cast<std::size_t>(2 * i)] = left[i];
    interleave_[static_cast<std::size_t>(2 * i + 1)] = right[i];
  }
  pcm->Append(interleave_.data(), frames);
}

void WorkletEngine::Finish(int store, int64_t totalFrames) {
  if (Pcm* pcm = Store(store)) pcm->Finish(std::min(totalFrames, kMaxFrames));
}

void WorkletEngine::Render(float* out, int frames) noexcept {
  std::size_t landed = 0;
  for (; landed < held_.size(); ++landed) {
    const std::vector<int32_t>& turn = held_[landed];
    // Held turns land oldest first. The first one still not ready stops the loop, unless it has
    // waited kMaxHoldFrames (220500 frames, 5 s at 44100 Hz).
    if (!Ready(turn.data(), turn.size()) && frame_ - heldSince_ < kMaxHoldFrames) break;
    ApplyNow(turn.data(), turn.size());
  }
  if (landed > 0) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(landed));
    // Resetting the start gives the next held turn its own full wait from this block.
    heldSince_ = frame_;
  }
  // frame_ is read before this block advances it, so a landing is dated at the block's first
  // frame. It changes only when a new turn number has been applied.
  if (pendingTurn_ != landing_.turn) landing_ = {pendingTurn_, frame_};
  if (mixer_.Starved(frames)) ++starved_;
  mixer_.Latch();
  mixer_.Commit();
  mixer_.Render(out, frames);
  limiter_.Process(out, frames);
  frame_ += frames;
  for (std::size_t v = 0; v < voices_.size(); ++v) {
    Slot& slot = voices_[v];
    // After rendering, a play-once that stopped playing is reported once and cleared. When ended_
    // is full, the pair is dropped, but the voice is still cleared.
    if (slot.onceGeneration == 0 || !slot.voice || slot.voice->IsPlaying()) continue;
    if (ended_.size() + 2 <= ended_.capacity()) {
      ended_.push_back(static_cast<uint32_t>(v));
      ended_.push_back(slot.onceGeneration);
    }
    slot.onceGeneration = 0;
  }
}

int64_t WorkletEngine::Position(int voice) const {
  if (voice < 0 || voice >= Voices()) return -1;
  const Slot& slot = voices_[static_cast<std::size_t>(voice)];
  // The result is -1 for a voice that is out of range, unopened, or not playing.
  return slot.voice && slot.voice->IsPlaying() ? slot.voice->PlayPosition() : -1;
}

}  // namespace web
