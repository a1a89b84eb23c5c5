// SPDX-License-Identifier: GPL-3.0-or-later
// The only file that includes Ableton Link: its headers are heavy and bring asio along.
#include <ableton/Link.hpp>
#include <cmath>
#include <mutex>

#include "session.h"

namespace linking {
namespace {

// Each Link callback below takes mutex_ and calls the matching listener only if one is set, so
// Listen can swap listeners without racing a callback in flight.
class AbletonSession final : public Session {
 public:
  explicit AbletonSession(double bpm) : link_(bpm) {
    link_.enableStartStopSync(true);
    link_.setNumPeersCallback([this](std::size_t n) {
      std::lock_guard lock(mutex_);
      if (events_.peers) events_.peers(n);
    });
    link_.setTempoCallback([this](double bpm) {
      std::lock_guard lock(mutex_);
      if (events_.tempo) events_.tempo(bpm);
    });
    link_.setStartStopCallback([this](bool playing) {
      std::lock_guard lock(mutex_);
      if (events_.startStop) events_.startStop(playing);
    });
    link_.enable(true);
  }

  // Clearing the listeners first, under the lock the callbacks take, means no listener runs after
  // this point; only then is Link disabled.
  ~AbletonSession() override {
    Listen({});
    link_.enable(false);
  }

  HostTime Now() const override { return link_.clock().micros(); }
  std::size_t Others() const override { return link_.numPeers(); }
  double Tempo() const override { return link_.captureAppSessionState().tempo(); }

  void SetTempo(double bpm) override {
    auto state = link_.captureAppSessionState();
    state.setTempo(bpm, Now());
    link_.commitAppSessionState(state);
  }

  bool Playing() const override { return link_.captureAppSessionState().isPlaying(); }
  HostTime StateSince() const override { return link_.captureAppSessionState().timeForIsPlaying(); }

  void Start(HostTime at) override {
    auto state = link_.captureAppSessionState();
    // Asks for beat 0 of a kQuantum-beat bar to fall at `at`.
    state.setIsPlayingAndRequestBeatAtTime(true, at, 0, kQuantum);
    link_.commitAppSessionState(state);
  }

  void Stop(HostTime at) override {
    auto state = link_.captureAppSessionState();
    state.setIsPlaying(false, at);
    link_.commitAppSessionState(state);
  }

  // For example, with beat 5.3, 5.3 / 4 = 1.325 rounds up to 2, giving bar line beat 8. The 1e-6
  // makes a beat of 7.9999999 count as bar 8 rather than a rounding error away from it.
  HostTime BarLineFrom(HostTime time) const override {
    const auto state = link_.captureAppSessionState();
    const double beat = state.beatAtTime(time, kQuantum);
    // A time a rounding away past a bar line counts as on it.
    double bar = std::ceil(beat / kQuantum - 1e-6) * kQuantum;
    HostTime line = state.timeAtBeat(bar, kQuantum);
    // A beat a hair past a line rounds down onto that line, which then lies before `time`; more
    // than 1µs before, the next bar is taken, and within 1µs the max returns `time` itself.
    if (line < time - HostTime(1)) line = state.timeAtBeat(bar + kQuantum, kQuantum);
    return std::max(line, time);
  }

  void Listen(SessionEvents events) override {
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
  }

 private:
  ableton::Link link_;
  std::mutex mutex_;
  SessionEvents events_;
};

}  // namespace

std::unique_ptr<Session> JoinLink(double bpm) {
  return std::make_unique<AbletonSession>(bpm);
}

}  // namespace linking
