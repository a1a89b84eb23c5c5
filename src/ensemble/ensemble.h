// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frame_clock.h"
#include "platform/link/session.h"
#include "platform/toolkit/window.h"

namespace ensemble {

// The piece's pulse: a beat is this many frames at 44.1 kHz, four beats a bar.
inline constexpr int64_t kBeatFrames = 14994;
inline constexpr double kPieceBpm = 60.0 * 44100 / kBeatFrames;

// Plays the window with the other copies in a Link session: a start press on any peer starts
// every copy's pattern on the session's next bar line, a stop on any peer stops them all, and
// while the pattern plays the session keeps the piece's tempo. The cells stay free.
//
// Remote starts and stops press the window's own start and stop through the click path, so the
// handlers and their rules are the same as for the performer's presses. Main thread only, but
// for the session's own thread, whose news goes through `post`.
class Ensemble final : public toolkit::WindowObserver {
 public:
  struct Hooks {
    // Runs the task soon on the main thread; called from the session's thread.
    std::function<void(std::function<void()>)> post;
    // Presses a push button of the window as a click would.
    std::function<void(const std::string&)> press;
    // The commands of the press under way land at this engine frame.
    std::function<void(int64_t frame)> landAt;
    // One line for the performer.
    std::function<void(const std::string&)> notice;
    // The number of linked others changed.
    std::function<void(std::size_t others)> others;
  };

  // How far ahead of the press a start may fall at the soonest, beyond the output's own
  // latency: the press's turn must close, and its block must not have been mixed yet.
  static constexpr HostTime kLead{25000};
  // With others linked, a start is announced this far ahead, so that a peer hears of it before
  // the bar line it falls on.
  static constexpr HostTime kAnnounce{100000};

  Ensemble(linking::Session& session, const FrameClock& clock, toolkit::Window& window,
           Hooks hooks);
  ~Ensemble() override;
  Ensemble(const Ensemble&) = delete;
  Ensemble& operator=(const Ensemble&) = delete;

  std::size_t Others() const { return others_; }
  // The engine frame the last start landed at, on the host time of its bar line; -1 before.
  int64_t StartFrame() const { return startFrame_; }
  HostTime StartTime() const { return startTime_; }

  void ControlChanged(const toolkit::Control&) override {}
  void Pressing(const toolkit::Control& control) override;

 private:
  void StartStopChanged();
  void TempoChanged(double bpm);
  bool Performing() const;

  linking::Session& session_;
  const FrameClock& clock_;
  toolkit::Window& window_;
  Hooks hooks_;
  std::size_t others_ = 0;
  int64_t startFrame_ = -1;
  HostTime startTime_{0};
  bool toldTempo_ = false;
  // Tasks posted from the session's thread run only while the ensemble lives.
  std::shared_ptr<Ensemble*> self_;
};

// "linked with 2 others", "linked with 1 other", "linked, no others yet".
std::string LinkedDescription(std::size_t others);

}  // namespace ensemble
