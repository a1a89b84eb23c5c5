// SPDX-License-Identifier: GPL-3.0-or-later
#include "worklet_engine.h"

#include <algorithm>

#include "platform/audio/decoder.h"

namespace web {

using audio::detail::Pcm;
using audio::detail::Voice;

WorkletEngine::WorkletEngine() {
  voices_.reserve(kMaxVoices);
  ended_.reserve(2 * kMaxVoices);
}

WorkletEngine::~WorkletEngine() = default;

WorkletEngine::Slot* WorkletEngine::SlotOf(int voice) {
  if (voice < 0 || voice >= Voices() || !voices_[static_cast<std::size_t>(voice)].voice) {
    return nullptr;
  }
  return &voices_[static_cast<std::size_t>(voice)];
}

void WorkletEngine::Open(int voice) {
  if (voice < 0 || voice >= kMaxVoices) return;
  if (voice >= Voices()) voices_.resize(static_cast<std::size_t>(voice) + 1);
  Slot& slot = voices_[static_cast<std::size_t>(voice)];
  if (slot.voice) return;
  slot.pcm = std::make_shared<Pcm>(kMaxFrames);
  slot.voice = std::make_unique<Voice>(slot.pcm, nullptr);
  if (!mixer_.Add(slot.voice.get())) slot.voice.reset();
}

void WorkletEngine::Apply(const int32_t* batch, std::size_t words) {
  if (words < kBatchHeader) return;
  const std::size_t count = (words - kBatchHeader) / kCommandWords;
  for (std::size_t i = 0; i < count; ++i) {
    const Command c = CommandAt(batch, i);
    if (c.op == Op::Open) {
      Open(c.voice);
      continue;
    }
    Slot* slot = SlotOf(c.voice);
    if (slot == nullptr) continue;
    switch (c.op) {
      case Op::Play:
        slot->voice->Play(false);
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
  pendingTurn_ = static_cast<uint32_t>(batch[0]);
}

void WorkletEngine::Announce(int voice, int64_t totalFrames) {
  if (Slot* slot = SlotOf(voice)) slot->pcm->Announce(std::min(totalFrames, kMaxFrames));
}

void WorkletEngine::Append(int voice, const float* left, const float* right, int64_t frames) {
  Slot* slot = SlotOf(voice);
  if (slot == nullptr || frames <= 0) return;
  interleave_.resize(static_cast<std::size_t>(frames) * 2);
  for (int64_t i = 0; i < frames; ++i) {
    interleave_[static_cast<std::size_t>(2 * i)] = left[i];
    interleave_[static_cast<std::size_t>(2 * i + 1)] = right[i];
  }
  slot->pcm->Append(interleave_.data(), frames);
}

void WorkletEngine::Finish(int voice, int64_t totalFrames) {
  if (Slot* slot = SlotOf(voice)) slot->pcm->Finish(std::min(totalFrames, kMaxFrames));
}

void WorkletEngine::Render(float* out, int frames) noexcept {
  if (pendingTurn_ != landing_.turn) landing_ = {pendingTurn_, frame_};
  if (mixer_.Starved(frames)) ++starved_;
  mixer_.Latch();
  mixer_.Commit();
  mixer_.Render(out, frames);
  limiter_.Process(out, frames);
  frame_ += frames;
  for (std::size_t v = 0; v < voices_.size(); ++v) {
    Slot& slot = voices_[v];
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
  return slot.voice && slot.voice->IsPlaying() ? slot.voice->PlayPosition() : -1;
}

}  // namespace web
