// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace linking {

// Microseconds on the session's clock, the host's monotonic clock that every peer's times are
// expressed in.
using HostTime = std::chrono::microseconds;

// Beats to a bar: starts fall on bar lines.
inline constexpr double kQuantum = 4;

// What the session tells, each on a thread of the session's own; each must hand the news on
// and return.
struct SessionEvents {
  std::function<void(std::size_t others)> peers;
  std::function<void(double bpm)> tempo;
  std::function<void(bool playing)> startStop;
};

// A shared pulse among programs on the local network: a tempo, bar lines every peer agrees on,
// and a start/stop state any peer may change for all. Every member may be called from any thread;
// Now alone is wait-free and may be called from the audio thread.
class Session {
 public:
  virtual ~Session() = default;

  virtual HostTime Now() const = 0;
  // Peers linked besides this one.
  virtual std::size_t Others() const = 0;
  virtual double Tempo() const = 0;
  // From now on, keeping the beat where it is now.
  virtual void SetTempo(double bpm) = 0;

  virtual bool Playing() const = 0;
  // When the last start or stop takes, or took, effect.
  virtual HostTime StateSince() const = 0;
  // Starts every peer's transport at `at`. Alone, `at` becomes a bar line; with others the bar
  // lines stay where the session has them.
  virtual void Start(HostTime at) = 0;
  virtual void Stop(HostTime at) = 0;

  // The first bar line at or after `time`.
  virtual HostTime BarLineFrom(HostTime time) const = 0;

  // Replaces the listeners; none are called after this returns with empty ones.
  virtual void Listen(SessionEvents events) = 0;
};

// Joins (or starts) the Link session on the local network, start/stop sync on, with `bpm` for a
// session this peer begins alone.
std::unique_ptr<Session> JoinLink(double bpm);

}  // namespace linking
