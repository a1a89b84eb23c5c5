// SPDX-License-Identifier: GPL-3.0-or-later
// Two real Link peers in one process. CTest runs this in a network namespace of its own, with
// only the loopback interface, so the peers find each other without leaving the machine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/link/session.h"

namespace {

using namespace std::chrono_literals;
using linking::HostTime;

// Waits for the network, which no test can hurry; fails only after a wait no peer would need.
template <class Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct TwoPeers : testing::Test {
  std::unique_ptr<linking::Session> a = linking::JoinLink(176.47);
  std::unique_ptr<linking::Session> b = linking::JoinLink(120);
  std::atomic<int> aStarts{0}, bStarts{0}, bStops{0}, bPeers{-1};
  std::atomic<double> bTempo{0};

  void SetUp() override {
    linking::SessionEvents events;
    events.startStop = [this](bool playing) { (playing ? bStarts : bStops)++; };
    events.tempo = [this](double bpm) { bTempo = bpm; };
    events.peers = [this](std::size_t n) { bPeers = static_cast<int>(n); };
    b->Listen(events);
    ASSERT_TRUE(Eventually([&] { return a->Others() == 1 && b->Others() == 1; }))
        << "two peers on the loopback interface never found each other";
  }
};

TEST_F(TwoPeers, AStartOnOneIsTheOthersAtTheSameBarLine) {
  const HostTime at = a->BarLineFrom(a->Now() + HostTime(200'000));
  a->Start(at);
  ASSERT_TRUE(Eventually([&] { return b->Playing(); }));
  EXPECT_GE(bStarts.load(), 1);
  // The same instant on both, as closely as Link measures the peers' clocks (microseconds
  // here), far inside the millisecond a listener could hear.
  constexpr double kClose = 100;
  EXPECT_NEAR(b->StateSince().count(), at.count(), kClose);
  EXPECT_NEAR(b->BarLineFrom(at - HostTime(1000)).count(), at.count(), kClose);
  EXPECT_NEAR(a->BarLineFrom(at + HostTime(1000)).count(),
              b->BarLineFrom(at + HostTime(1000)).count(), kClose);

  a->Stop(a->Now());
  ASSERT_TRUE(Eventually([&] { return !b->Playing(); }));
  EXPECT_GE(bStops.load(), 1);
}

TEST_F(TwoPeers, ATempoSetOnOneIsTheOthers) {
  a->SetTempo(150);
  ASSERT_TRUE(Eventually([&] { return std::abs(b->Tempo() - 150) < 1e-6; }));
  EXPECT_TRUE(Eventually([&] { return std::abs(bTempo.load() - 150) < 1e-6; }));
}

TEST_F(TwoPeers, ALeavingPeerIsCounted) {
  EXPECT_TRUE(Eventually([&] { return bPeers.load() == 1; }));
  a.reset();
  EXPECT_TRUE(Eventually([&] { return b->Others() == 0 && bPeers.load() == 0; }));
}

}  // namespace
