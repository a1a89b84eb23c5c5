// SPDX-License-Identifier: GPL-3.0-or-later
#include "mixer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "realtime.h"

namespace audio::detail {

namespace {

enum class State : uint32_t { Stopped = 0, Once = 1, Looping = 2 };

// The command word: generation (32 bits), state (2), volume (7), detached (1). A new generation
// means "begin again"; the audio thread acts on a change, never on a repeated word.
struct Command {
  uint32_t generation = 0;
  State state = State::Stopped;
  int volume = 100;
  bool detached = false;

  static Command From(uint64_t word) {
    return {static_cast<uint32_t>(word >> 32), static_cast<State>(word & 3),
            static_cast<int>((word >> 2) & 127), ((word >> 9) & 1) != 0};
  }
  uint64_t Word() const {
    return uint64_t{generation} << 32 | static_cast<uint64_t>(volume) << 2 |
           static_cast<uint64_t>(state) | uint64_t{detached} << 9;
  }
};

// Applies `change` to the word atomically; `change` returns false to leave it as it is.
// Any thread; lock-free.
template <class Change>
void Update(std::atomic<uint64_t>& command, Change change) noexcept {
  const ControlCallScope control;
  uint64_t word = command.load(std::memory_order_relaxed);
  for ([[maybe_unused]] int retries = 0;; ++retries) {
    assert(retries < kMaxControlRetries && "a control call keeps losing its update");
    Command next = Command::From(word);
    if (!change(next)) return;
    if (command.compare_exchange_weak(word, next.Word(), std::memory_order_acq_rel)) return;
  }
}

}  // namespace

Voice::Voice(std::shared_ptr<Pcm> pcm, std::unique_ptr<Feed> feed)
    : pcm_(std::move(pcm)),
      feed_(std::move(feed)),
      command_(Command{}.Word()),
      latched_(Command{}.Word()),
      committed_(Command{}.Word()) {}

void Voice::Play(bool looping) noexcept {
  if (looping) pcm_->KeepWhole();  // a loop comes round to every frame again: keep them all
  Update(command_, [looping](Command& c) {
    if (looping && c.state == State::Looping) return false;  // already looping: keep on
    ++c.generation;
    c.state = looping ? State::Looping : State::Once;
    return true;
  });
}

void Voice::Stop() noexcept {
  Update(command_, [](Command& c) {
    if (c.state == State::Stopped) return false;
    ++c.generation;
    c.state = State::Stopped;
    return true;
  });
}

void Voice::SetVolume(int volume) noexcept {
  volume = std::clamp(volume, 0, 100);
  Update(command_, [volume](Command& c) {
    if (c.volume == volume) return false;
    c.volume = volume;
    return true;
  });
}

int Voice::Volume() const noexcept { return Command::From(command_.load(std::memory_order_acquire)).volume; }

bool Voice::IsPlaying() const noexcept {
  const Command c = Command::From(command_.load(std::memory_order_acquire));
  switch (c.state) {
    case State::Stopped:
      return false;
    case State::Looping:
      return true;
    case State::Once:
      return finished_.load(std::memory_order_acquire) != c.generation;
  }
  return false;
}

void Voice::Detach() noexcept {
  Update(command_, [](Command& c) {
    ++c.generation;
    c.state = State::Stopped;
    c.detached = true;
    return true;
  });
}

void Voice::FadeOutMain() noexcept {
  if (!main_.active) return;
  // Commands land once per block, and a device block outlasts the ramp, so one tail is the
  // rule; only short offline blocks can pile them up, and then the quietest makes room.
  Playhead* slot = &tails_[0];
  for (Playhead& tail : tails_) {
    if (!tail.active) {
      slot = &tail;
      break;
    }
    if (tail.gain < slot->gain) slot = &tail;
  }
  *slot = main_;
  slot->gain = gain_;
  slot->step = -slot->gain / kRampFrames;
  slot->rampLeft = kRampFrames;
  main_.active = false;
}

int Voice::Mix(Playhead& p, double* out, int frames, float& gain, float step, int& rampLeft,
               float rampEnd) noexcept {
  return pcm_->Stored() == Sample::Int16
             ? MixAs<int16_t>(p, out, frames, gain, step, rampLeft, rampEnd)
             : MixAs<float>(p, out, frames, gain, step, rampLeft, rampEnd);
}

template <class T>
int Voice::MixAs(Playhead& p, double* out, int frames, float& gain, float step, int& rampLeft,
                 float rampEnd) noexcept {
  int done = 0;
  while (done < frames) {
    const int64_t total = pcm_->Total();
    if (total >= 0 && p.position >= total) {
      if (!p.looping || total == 0) break;
      p.position = 0;  // the seam: last frame, then first frame, nothing between
    }
    int64_t contiguous = 0;
    const T* in = pcm_->Frames<T>(p.position, &contiguous);
    if (total >= 0) contiguous = std::min(contiguous, total - p.position);
    if (contiguous == 0) break;  // the decoder is behind: hold this place rather than skip
    const int n = static_cast<int>(std::min<int64_t>(contiguous, frames - done));
    double* o = out + 2 * done;
    int i = 0;
    for (; i < n && rampLeft > 0; ++i) {
      gain += step;
      if (--rampLeft == 0) gain = rampEnd;
      o[2 * i] += ToFloat(in[2 * i]) * gain;
      o[2 * i + 1] += ToFloat(in[2 * i + 1]) * gain;
    }
    const float g = gain;
    for (; i < n; ++i) {
      o[2 * i] += ToFloat(in[2 * i]) * g;
      o[2 * i + 1] += ToFloat(in[2 * i + 1]) * g;
    }
    p.position += n;
    done += n;
  }
  return done;
}

bool Voice::Render(double* out, int frames, const std::function<void()>& ended) noexcept {
  const Command c = Command::From(committed_);
  const float target = static_cast<float>(c.volume) / 100.0f;
  if (c.generation != seenGeneration_) {
    seenGeneration_ = c.generation;
    FadeOutMain();
    if (c.state != State::Stopped) {
      main_ = Playhead{true, c.state == State::Looping, c.generation, 0, 0, 0, 0};
      gain_ = gainTarget_ = target;
      gainRampLeft_ = 0;
    }
  }
  if (target != gainTarget_) {
    gainTarget_ = target;
    if (main_.active) {
      gainStep_ = (target - gain_) / kRampFrames;
      gainRampLeft_ = kRampFrames;
    } else {
      gain_ = target;
      gainRampLeft_ = 0;
    }
  }

  PublishReading(frames);
  bool sounding = false;
  for (Playhead& tail : tails_) {
    if (!tail.active) continue;
    int left = tail.rampLeft;
    Mix(tail, out, std::min(frames, tail.rampLeft), tail.gain, tail.step, left, 0.0f);
    tail.rampLeft = std::max(0, tail.rampLeft - frames);
    tail.active = tail.rampLeft > 0;
    sounding = sounding || tail.active;
  }
  int64_t position = -1;
  if (main_.active) {
    Mix(main_, out, frames, gain_, gainStep_, gainRampLeft_, gainTarget_);
    const int64_t total = pcm_->Total();
    if (!main_.looping && total >= 0 && main_.position >= total) {
      main_.active = false;
      PublishEnd(main_.generation, ended);
    }
    sounding = sounding || main_.active;
    // A loop that stopped exactly on its seam goes on from its first frame.
    if (main_.active) position = total > 0 && main_.position >= total ? 0 : main_.position;
  }
  position_.store(position, std::memory_order_release);
  return c.detached && !sounding;
}

void Voice::PublishReading(int frames) noexcept {
  int64_t first = std::numeric_limits<int64_t>::max(), end = 0;
  auto cover = [&](const Playhead& p, int n) {
    if (!p.active) return;
    first = std::min(first, p.position);
    end = std::max(end, p.position + n);
  };
  cover(main_, frames);
  for (const Playhead& tail : tails_) cover(tail, std::min(frames, tail.rampLeft));
  pcm_->Reading(first, end, main_.active ? main_.position : -1);
}

bool Voice::Starved(int frames) const noexcept {
  // The newest command, whether or not it lands with this block: waiting for it costs nothing.
  const Command c = Command::From(command_.load(std::memory_order_acquire));
  const int64_t total = pcm_->Total();
  auto behind = [&](const Playhead& p) {
    int64_t need = p.position + frames;
    if (total >= 0) need = std::min(need, total);  // a loop wraps to its kept head
    return p.active && !pcm_->Has(p.position, need);
  };
  const bool restart = c.generation != seenGeneration_ && c.state != State::Stopped;
  const Playhead leader = restart ? Playhead{true, false, 0, 0, 0, 0, 0} : main_;
  if (leader.active) {
    // A decoder that keeps only a window ahead of the play head goes as far as this block needs.
    pcm_->Want(total >= 0 ? std::min(leader.position + frames, total) : leader.position + frames);
  }
  if (restart) return behind(leader);
  return behind(main_) || std::any_of(tails_.begin(), tails_.end(), behind);
}

void Voice::PublishEnd(uint32_t generation, const std::function<void()>& ended) noexcept {
  finished_.store(generation, std::memory_order_release);
  if (ended) ended();
}

bool Mixer::Add(Voice* voice) noexcept {
  for (int i = 0; i < kMaxVoices; ++i) {
    Voice* expected = nullptr;
    if (slots_[i].compare_exchange_strong(expected, voice, std::memory_order_release)) {
      if (used_.load(std::memory_order_relaxed) <= i) {
        used_.store(i + 1, std::memory_order_release);
      }
      return true;
    }
  }
  return false;
}

bool Mixer::Starved(int frames) const noexcept {
  const int used = used_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    const Voice* voice = slots_[i].load(std::memory_order_acquire);
    if (voice != nullptr && voice->Starved(frames)) return true;
  }
  return false;
}

int Mixer::Copy(uint64_t* words) const noexcept {
  const int used = used_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    const Voice* voice = slots_[i].load(std::memory_order_acquire);
    const uint64_t word = voice != nullptr ? voice->NewestWord() : kNoCommand;
    words[i] = word != kNoCommand && !Command::From(word).detached ? word : kNoCommand;
  }
  return used;
}

void Mixer::Take(const uint64_t* words, int count) noexcept {
  for (int i = 0; i < count; ++i) {
    if (words[i] == kNoCommand) continue;
    // A slot freed since the copy held a detached voice, which the copy left out.
    if (Voice* voice = slots_[i].load(std::memory_order_acquire)) voice->Take(words[i]);
  }
}

void Mixer::Latch() noexcept {
  const int used = used_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    if (Voice* voice = slots_[i].load(std::memory_order_acquire)) voice->Latch();
  }
}

void Mixer::Commit() noexcept {
  const int used = used_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    if (Voice* voice = slots_[i].load(std::memory_order_acquire)) voice->Commit();
  }
}

void Mixer::Render(float* out, int frames) noexcept {
  const AudioThreadScope audio(mixing_);
  // Summed in double: each voice's float samples add up exactly there, so the mix does not
  // depend on the order the voices were opened in, and a render made with the sounds opened
  // in another order is the same to the bit. Only an offline block is ever longer than `sum_`.
  std::array<double, 2 * kSumFrames>& sum = sum_;
  for (int done = 0; done < frames; done += kSumFrames) {
    const int n = std::min(kSumFrames, frames - done);
    std::fill_n(sum.begin(), 2 * n, 0.0);
    const int used = used_.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
      Voice* voice = slots_[i].load(std::memory_order_acquire);
      if (voice != nullptr && voice->Render(sum.data(), n, ended)) {
        slots_[i].store(nullptr, std::memory_order_relaxed);
        voice->MarkReleased();
      }
    }
    float* o = out + 2 * done;
    for (int i = 0; i < 2 * n; ++i) o[i] = static_cast<float>(sum[i]);  // the limiter keeps the ceiling
  }
}

}  // namespace audio::detail
