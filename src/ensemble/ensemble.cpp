// SPDX-License-Identifier: GPL-3.0-or-later
#include "ensemble.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/toolkit/controls.h"

namespace ensemble {
namespace {

bool Enabled(const toolkit::Window& window, const char* name) {
  const auto* button = dynamic_cast<const toolkit::VisibleControl*>(window.TryFind(name));
  return button != nullptr && button->Enabled();
}

}  // namespace

Ensemble::Ensemble(linking::Session& session, const FrameClock& clock, toolkit::Window& window,
                   Hooks hooks)
    : session_(session),
      clock_(clock),
      window_(window),
      hooks_(std::move(hooks)),
      others_(session.Others()),
      self_(std::make_shared<Ensemble*>(this)) {
  window_.AddObserver(this);
  // The news comes on the session's thread; what it means is decided on the main thread, from
  // the session's state as it stands then, so a stale start never undoes a newer stop.
  auto onMain = [post = hooks_.post, weak = std::weak_ptr<Ensemble*>(self_)](auto step) {
    post([weak, step] {
      if (const auto self = weak.lock(); self && *self) step(**self);
    });
  };
  linking::SessionEvents events;
  events.peers = [onMain](std::size_t n) {
    onMain([n](Ensemble& e) {
      e.others_ = n;
      if (e.hooks_.others) e.hooks_.others(n);
    });
  };
  events.tempo = [onMain](double bpm) { onMain([bpm](Ensemble& e) { e.TempoChanged(bpm); }); };
  events.startStop = [onMain](bool) { onMain([](Ensemble& e) { e.StartStopChanged(); }); };
  session_.Listen(std::move(events));
}

Ensemble::~Ensemble() {
  session_.Listen({});
  *self_ = nullptr;
  window_.RemoveObserver(this);
}

bool Ensemble::Performing() const {
  return Enabled(window_, "stop");
}

void Ensemble::Pressing(const toolkit::Control& control) {
  const std::string& name = control.Name();
  const HostTime now = session_.Now();
  if (name == "stop") {
    if (session_.Playing()) session_.Stop(now);
    return;
  }
  if (name != "play") return;
  // The soonest the start can be heard: after the press's turn and the block on its way out.
  const HostTime soonest = std::max(now, clock_.HeardAt(clock_.MixedUpTo())) + kLead;
  if (std::abs(session_.Tempo() - kPieceBpm) > 1e-6) session_.SetTempo(kPieceBpm);
  if (!session_.Playing()) {
    const HostTime at = session_.Others() > 0 ? session_.BarLineFrom(soonest + kAnnounce) : soonest;
    session_.Start(at);
  }
  // A start announced by a peer, or one this copy joins late, falls on the first bar line it
  // can still make.
  startTime_ = session_.BarLineFrom(std::max(session_.StateSince(), soonest));
  startFrame_ = clock_.FrameHeardAt(startTime_);
  if (hooks_.landAt) hooks_.landAt(startFrame_);
}

void Ensemble::StartStopChanged() {
  const bool playing = session_.Playing();
  if (playing && !Performing() && Enabled(window_, "play")) {
    hooks_.press("play");
  } else if (!playing && Performing()) {
    hooks_.press("stop");
  }
}

void Ensemble::TempoChanged(double bpm) {
  if (!Performing() || std::abs(bpm - kPieceBpm) < 0.005) return;
  session_.SetTempo(kPieceBpm);
  if (toldTempo_ || !hooks_.notice) return;
  toldTempo_ = true;
  char line[200];
  std::snprintf(line, sizeof line,
                "link: a peer set the tempo to %.2f BPM; the pattern is recorded at %.2f BPM, "
                "so the session is held there while it plays",
                bpm, kPieceBpm);
  hooks_.notice(line);
}

std::string LinkedDescription(std::size_t others) {
  if (others == 0) return "linked, no others yet";
  return "linked with " + std::to_string(others) + (others == 1 ? " other" : " others");
}

}  // namespace ensemble
