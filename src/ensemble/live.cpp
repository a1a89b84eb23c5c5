// SPDX-License-Identifier: GPL-3.0-or-later
#include "live.h"

#include "platform/toolkit/controls.h"

namespace ensemble {

// The performance has ended when the window's stop button goes out of use, whether by a stop
// press or by the end of the text version.
class Live::StopWatch final : public toolkit::WindowObserver {
 public:
  explicit StopWatch(Live& live) : live_(live) {}
  // Any disable of a control named "stop" calls Stopped, each time it happens, whatever disabled
  // it.
  void ControlChanged(const toolkit::Control& control) override {
    const auto* stop = dynamic_cast<const toolkit::VisibleControl*>(&control);
    if (stop != nullptr && control.Name() == "stop" && !stop->Enabled()) live_.Stopped();
  }

 private:
  Live& live_;
};

// `session_` is declared before `clock_`, so the clock's lambda sees a joined session when `link`
// is set. Otherwise the clock falls back to MonotonicNow.
Live::Live(Options options)
    : options_(std::move(options)),
      session_(options_.link ? linking::JoinLink(kPieceBpm) : nullptr),
      clock_(session_ ? std::function<HostTime()>([s = session_.get()] { return s->Now(); })
                      : std::function<HostTime()>(MonotonicNow),
             options_.sampleRate) {
  // Without a port, `midiClock_` stays null, and Started and Stopped do nothing.
  if (options_.midiClock) {
    auto port = midi::VirtualClockPort("Ostinova 3", "Ostinova 3 clock");
    if (!port && options_.notice) {
      options_.notice("midi: no MIDI system to send the clock on; playing without it");
    }
    midi::ClockOut::Timing timing;
    // These lambdas capture this. `midiClock_` is declared after `clock_`, so it is destroyed
    // first.
    timing.heardAt = [this](int64_t frame) { return clock_.HeardAt(frame); };
    timing.now = [this] { return clock_.Now(); };
    if (port) midiClock_ = std::make_unique<midi::ClockOut>(std::move(port), timing, kBeatFrames);
  }
}

Live::~Live() {
  // End drops the ensemble, which stops listening to the session before the session itself goes.
  End();
  midiClock_.reset();
}

void Live::BlockLeft(int frames) noexcept {
  // Tapped before the engine counts the block: its frame is the block's first.
  if (const audio::Engine* engine = engine_.load(std::memory_order_acquire)) {
    clock_.BlockLeaves(engine->Frame(), frames);
  }
}

void Live::Begin(toolkit::Window& window, Hooks hooks) {
  window_ = &window;
  stopWatch_ = std::make_unique<StopWatch>(*this);
  window.AddObserver(stopWatch_.get());
  // Without Link, only the stop watch runs. It still drives the MIDI clock's stop.
  if (!session_) return;
  Ensemble::Hooks band;
  band.post = hooks.post;
  band.press = hooks.press;
  band.landAt = hooks.landAt;
  band.notice = options_.notice;
  band.others = [show = hooks.showOthers](std::size_t n) {
    if (show) show(n, LinkedDescription(n));
  };
  ensemble_ = std::make_unique<Ensemble>(*session_, clock_, window, band);
  // Shows the count the ensemble took from the session at construction, before any peers news
  // arrives.
  if (hooks.showOthers)
    hooks.showOthers(ensemble_->Others(), LinkedDescription(ensemble_->Others()));
}

void Live::Started(int64_t frame) {
  if (midiClock_) midiClock_->Start(frame);
}

void Live::Stopped() {
  if (midiClock_) midiClock_->Stop();
}

// A second call finds `window_` null and the pointers empty, so it does nothing.
void Live::End() {
  ensemble_.reset();
  if (window_ != nullptr && stopWatch_) window_->RemoveObserver(stopWatch_.get());
  stopWatch_.reset();
  window_ = nullptr;
}

}  // namespace ensemble
