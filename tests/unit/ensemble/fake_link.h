// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A Link session of peers in one test, on a virtual host clock: one shared timeline (tempo, bar
// lines, start/stop) that every peer reads and changes, and each peer's listeners told at once.

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/link/session.h"

namespace fixture {

using linking::HostTime;

struct FakeNetwork {
  HostTime now{10'000'000};
  double tempo = 120;
  HostTime beatZero{0};  // the host time of beat 0; bar lines every kQuantum beats from it
  bool playing = false;
  HostTime since{0};
  std::vector<class FakePeer*> peers;

  double BeatAt(HostTime t) const {
    return static_cast<double>((t - beatZero).count()) * tempo / 60e6;
  }
  HostTime TimeAt(double beat) const {
    return beatZero + HostTime(std::llround(beat * 60e6 / tempo));
  }
  void Advance(HostTime by) { now += by; }
};

class FakePeer final : public linking::Session {
 public:
  explicit FakePeer(FakeNetwork& net) : net_(net) {
    net_.peers.push_back(this);
    TellPeers();
  }
  ~FakePeer() override {
    std::erase(net_.peers, this);
    TellPeers();
  }

  HostTime Now() const override { return net_.now; }
  std::size_t Others() const override { return net_.peers.size() - 1; }
  double Tempo() const override { return net_.tempo; }
  void SetTempo(double bpm) override {
    const double beat = net_.BeatAt(net_.now);
    net_.tempo = bpm;
    net_.beatZero = net_.now - HostTime(std::llround(beat * 60e6 / bpm));
    for (FakePeer* p : net_.peers)
      if (p->events_.tempo) p->events_.tempo(bpm);
  }
  bool Playing() const override { return net_.playing; }
  HostTime StateSince() const override { return net_.since; }
  void Start(HostTime at) override {
    if (net_.peers.size() == 1) net_.beatZero = at;
    Set(true, at);
  }
  void Stop(HostTime at) override { Set(false, at); }
  HostTime BarLineFrom(HostTime time) const override {
    const double bar = std::ceil(net_.BeatAt(time) / linking::kQuantum - 1e-9) * linking::kQuantum;
    return std::max(time, net_.TimeAt(bar));
  }
  void Listen(linking::SessionEvents events) override { events_ = std::move(events); }

 private:
  void Set(bool playing, HostTime at) {
    net_.playing = playing;
    net_.since = at;
    for (FakePeer* p : net_.peers)
      if (p->events_.startStop) p->events_.startStop(playing);
  }
  void TellPeers() {
    for (FakePeer* p : net_.peers)
      if (p->events_.peers) p->events_.peers(p->Others());
  }

  FakeNetwork& net_;
  linking::SessionEvents events_;
};

}  // namespace fixture
