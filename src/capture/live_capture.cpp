// SPDX-License-Identifier: GPL-3.0-or-later
#include "live_capture.h"

#include "platform/toolkit/controls.h"
#include "takes_folder.h"

namespace capture {

// Tells apart the performer's presses from a replay's, which come through the same path.
class LiveCapture::PerformerPresses final : public toolkit::WindowObserver {
 public:
  explicit PerformerPresses(std::function<void()> pressed) : pressed_(std::move(pressed)) {}
  void ControlChanged(const toolkit::Control&) override {}
  // Replay sets replaying around its own presses, so only presses made outside replay reach the
  // callback.
  void Pressing(const toolkit::Control&) override {
    if (!replaying && pressed_) pressed_();
  }
  bool replaying = false;

 private:
  std::function<void()> pressed_;
};

LiveCapture::LiveCapture(const CommandLine& command, int sampleRate,
                         std::function<void(const std::string&)> notice)
    : notice_(std::move(notice)) {
  // The log is read here but used only in Begin.
  if (command.replay) replayLog_ = ReadPressLog(*command.replay);
  if (command.record) {
    recorder_ = std::make_unique<Recorder>(*command.record, sampleRate, notice_);
    // The recording runs from the first start press on.
    started_.push_back([r = recorder_.get(), first = true](int64_t frame) mutable {
      if (first) r->StartAt(frame);
      first = false;
    });
  }
}

LiveCapture::~LiveCapture() {
  End();
}

void LiveCapture::Tap(const float* interleavedStereo, int frames) noexcept {
  if (recorder_) recorder_->Tap(interleavedStereo, frames);
}

void LiveCapture::OnStart(std::function<void(int64_t)> started) {
  started_.push_back(std::move(started));
}

void LiveCapture::Begin(audio::Engine& engine, toolkit::Window& window,
                        toolkit::Scheduler& scheduler, Hooks hooks) {
  window_ = &window;
  TakeKeeper::Options keep;
  keep.folder = TakesFolderPath();
  keep.notice = notice_;
  keeper_ = std::make_unique<TakeKeeper>(engine, window, scheduler, keep);
  // A press is written once the audio thread has mixed the block it landed in.
  keeper_->OnPending(hooks.pollSoon);
  // Every start reaches all callbacks in the order they were added.
  keeper_->OnStart([this](int64_t frame) {
    for (auto& started : started_) started(frame);
  });
  // A press by the performer during a running replay is reported to both the replay and the
  // keeper.
  performer_ = std::make_unique<PerformerPresses>([this] {
    if (replay_ && replay_->Running()) replay_->PerformerPressed();
    if (keeper_) keeper_->PerformerTookOver();
  });
  window.AddObserver(performer_.get());
  if (!replayLog_) return;
  keeper_->ReplayBegins();
  replay_ = std::make_unique<Replay>(
      std::move(*replayLog_), scheduler,
      [this, &window, press = hooks.press](const std::string& name) {
        // A missing or disabled control is not pressed and gives false.
        const auto* control = dynamic_cast<const toolkit::VisibleControl*>(window.TryFind(name));
        if (control == nullptr || !control->Enabled()) return false;
        performer_->replaying = true;
        // The two radio buttons are selected rather than pressed.
        if (name == "with_text" || name == "without_text") {
          window.Select(name);
        } else {
          press(name);
        }
        performer_->replaying = false;
        return true;
      },
      [&engine] { return engine.Frame(); },
      [this](int64_t frame) { keeper_->LandNextTurnAt(frame); },
      [&engine] { return engine.Heard(); });
  // The log now belongs to the Replay; the emptied optional is dropped.
  replayLog_.reset();
  replay_->Begin();
}

// Gives false before Begin, when there is no keeper.
bool LiveCapture::Poll() {
  return keeper_ && keeper_->Poll();
}

void LiveCapture::LandAt(int64_t frame) {
  if (keeper_) keeper_->LandNextTurnAt(frame);
}

// A second call, as from the destructor after an explicit End, finds everything reset and does
// nothing.
void LiveCapture::End() {
  // The keeper observes the window, which goes with the program: it stops first.
  if (keeper_) keeper_->Poll();
  replay_.reset();
  keeper_.reset();
  // The observer comes off the window only after the replay and keeper are gone, since their
  // presses go through it.
  if (window_ != nullptr && performer_) window_->RemoveObserver(performer_.get());
  performer_.reset();
  window_ = nullptr;
}

}  // namespace capture
