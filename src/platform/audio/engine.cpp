// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <limits>
#include <thread>

#include "decoder.h"
#include "mixer.h"
#include "output.h"
#include "realtime.h"

namespace audio {

using detail::Core;
using detail::Voice;

static_assert(kMasterDelayFrames == detail::MasterLimiter::kDelayFrames);

namespace {

// Decoded on the caller's thread (about 190 ms of sound, 32 KiB of a PCM file): Play finds
// sound to start with, and the decoding thread has that long to get ahead of the play head.
constexpr int64_t kHead = 8192;

class EngineSound final : public Sound {
 public:
  EngineSound(std::shared_ptr<Core> core, Voice* voice)
      : core_(std::move(core)), voice_(voice), decoding_(voice->Decoding()) {}
  ~EngineSound() override { voice_->Detach(); }

  // Any thread; lock-free.
  void Volume(int volume) noexcept override { voice_->SetVolume(volume); }
  // Any thread; wait-free.
  int Volume() const noexcept override { return voice_->Volume(); }
  // Any thread; lock-free.
  void Play() noexcept override {
    voice_->Play(false);
    Wake();
  }
  // Any thread; lock-free.
  void PlayLooping() noexcept override {
    voice_->Play(true);
    Wake();
  }
  // Any thread; lock-free.
  void Stop() noexcept override {
    voice_->Stop();
    Wake();
  }
  // Any thread; wait-free.
  bool IsPlaying() const noexcept override { return voice_->IsPlaying(); }
  // Any thread; wait-free. A stopped sound has no play head, whatever the last block saw.
  int64_t PlayPosition() const noexcept override {
    return voice_->IsPlaying() ? voice_->PlayPosition() : -1;
  }
  // Any thread; wait-free.
  int64_t Length() const noexcept override { return voice_->Length(); }

 private:
  // A decoder that sleeps while nothing plays looks at its play head again.
  void Wake() noexcept {
    if (decoding_ != nullptr) decoding_->Wake();
  }

  std::shared_ptr<Core> core_;  // the voice lives in the Core, which outlives every sound
  Voice* voice_;
  detail::Feed* decoding_;  // the voice's, alive as long as this sound
};

}  // namespace

Engine::Engine(EngineOptions options)
    : options_(std::move(options)),
      core_(std::make_shared<Core>()),
      decodersBehind_(std::make_shared<std::atomic<uint64_t>>(0)) {
  core_->tap = options_.tap;
  core_->mixer.ended = options_.ended;
  core_->turns.maxHeldFrames = options_.turnHoldFrames;
  const int frames = options_.bufferFrames > 0 ? options_.bufferFrames : 256;
  switch (options_.output) {
    case EngineOptions::Output::Offline:
      break;
    case EngineOptions::Output::Silent:
      output_ = detail::MakeSilentOutput(*core_, frames);
      break;
    case EngineOptions::Output::Device:
      output_ = detail::MakeDeviceOutput(*core_, frames, options_.notice, options_.device);
      break;
  }
}

Engine::~Engine() {
  output_.reset();  // no audio thread touches the voices after this
}

std::shared_ptr<Sound> Engine::Open(const std::filesystem::path& file) {
  auto decoder = std::make_unique<detail::Decoder>(file);
  const int64_t kept = std::max<int64_t>(options_.streamKeptFrames, kHead);
  const int64_t ahead = std::max<int64_t>(options_.streamAheadFrames, detail::Pcm::kChunkFrames);
  const bool stream = decoder->Estimate() > std::max(options_.streamAboveFrames, kept + 2 * ahead);
  auto pcm = std::make_shared<detail::Pcm>(decoder->Capacity(), decoder->Stored(),
                                           stream ? kept : detail::Pcm::kKeepAll);
  if (decoder->Length() >= 0) pcm->Announce(decoder->Length());
  std::unique_ptr<detail::Loader> loader;
  if (decoder->Step(*pcm, kHead)) {
    std::function<void()> fellBehind;
    if (options_.output != EngineOptions::Output::Offline || !options_.offlineWaitsForDecoders) {
      fellBehind = [behind = decodersBehind_] { behind->fetch_add(1, std::memory_order_relaxed); };
    }
    loader = std::make_unique<detail::Loader>(std::move(decoder), pcm, options_.notice,
                                              options_.decoderPace, detail::kRampFrames,
                                              stream ? ahead : 0, std::move(fellBehind));
  }
  auto voice = std::make_unique<Voice>(std::move(pcm), std::move(loader));
  Voice* raw = voice.get();
  {
    detail::AssertMayBlock();
    std::lock_guard lock(core_->mutex);
    core_->Sweep();
    if (!core_->mixer.Add(raw)) {
      throw LoadError("cannot open sound \"" + file.string() + "\": too many sounds are open");
    }
    core_->voices.push_back(std::move(voice));
  }
  return std::make_shared<EngineSound>(core_, raw);
}

void Engine::Render(float* interleavedStereo, int frames) {
  if (options_.output != EngineOptions::Output::Offline) {
    throw std::logic_error("Engine::Render needs the offline output");
  }
  if (options_.offlineWaitsForDecoders && core_->mixer.Starved(frames)) {
    // A decoder that keeps a window ahead of its play head sleeps by the wall clock, which an
    // offline render outruns: it is woken to go on.
    {
      std::lock_guard lock(core_->mutex);
      for (const auto& voice : core_->voices) {
        if (detail::Feed* decoding = voice->Decoding()) decoding->Wake();
      }
    }
    while (core_->mixer.Starved(frames))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  core_->Render(interleavedStereo, frames);
}

int64_t Engine::Frame() const { return core_->frames.load(std::memory_order_acquire); }

float Engine::MasterGain() const {
  return core_->limiterGain.load(std::memory_order_relaxed);
}

void Engine::OpenTurn() { core_->turns.Open(); }

uint64_t Engine::CloseTurn() { return CloseTurn(std::numeric_limits<int64_t>::min()); }

uint64_t Engine::CloseTurn(int64_t landAt) {
  detail::AssertMayBlock();
  // Open frees voices under this lock; the copy reads every voice.
  std::lock_guard lock(core_->mutex);
  return core_->turns.Close(core_->mixer, landAt);
}

Engine::Landing Engine::LastLanding() const {
  const detail::Turns::Landing landing = core_->turns.Last();
  return {landing.turn, landing.frame};
}

int64_t Engine::LandedAt(uint64_t turn) const { return core_->turns.LandedAt(turn); }

uint64_t Engine::ForcedLandings() const { return core_->turns.Forced(); }

bool Engine::Heard() const { return !output_ || output_->Heard(); }

uint64_t Engine::DecodersBehind() const {
  return decodersBehind_->load(std::memory_order_relaxed);
}

int Engine::SampleRate() const { return detail::kSampleRate; }

std::string Engine::OutputName() const { return output_ ? output_->Name() : "offline"; }

}  // namespace audio
