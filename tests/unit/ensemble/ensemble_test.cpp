// SPDX-License-Identifier: GPL-3.0-or-later
// Copies of the whole program, headless, in one fake Link session on a virtual host clock: what
// one performer's start, stop and a peer's tempo do to every copy.

#include "ensemble/ensemble.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fake_link.h"
#include "harness.h"

namespace {

using ensemble::Ensemble;
using ensemble::HostTime;
using fixture::FakeNetwork;
using fixture::FakePeer;
using testing::ElementsAre;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
const HostTime kBar{std::llround(4 * 60e6 / ensemble::kPieceBpm)};

// One copy of the program: its window and handlers, its engine's blocks leaving on the host
// clock, its peer in the session, and what the ensemble asked of it.
struct Copy {
  FakeNetwork& net;
  fixture::Harness h;
  std::unique_ptr<FakePeer> peer;
  ensemble::FrameClock clock{[this] { return net.now; }, kRate};
  // The engine frame that left at the host time 0: copies start at different times.
  int64_t frameAtZero;
  std::vector<std::function<void()>> posted;
  std::vector<int64_t> landings;
  std::vector<std::string> notices;
  std::vector<std::size_t> others;
  std::unique_ptr<Ensemble> band;

  Copy(FakeNetwork& n, int64_t frameAtZeroTime) : net(n), frameAtZero(frameAtZeroTime) {
    peer = std::make_unique<FakePeer>(net);
    Blocks();
    Ensemble::Hooks hooks;
    hooks.post = [this](std::function<void()> task) { posted.push_back(std::move(task)); };
    hooks.press = [this](const std::string& name) { h.Press(name); };
    hooks.landAt = [this](int64_t frame) { landings.push_back(frame); };
    hooks.notice = [this](const std::string& line) { notices.push_back(line); };
    hooks.others = [this](std::size_t n) { others.push_back(n); };
    band = std::make_unique<Ensemble>(*peer, clock, h.w(), hooks);
    h.w().Select("without_text");
  }

  // The blocks that left up to the network's now, as the audio thread tells them.
  void Blocks() {
    const int64_t last = frameAtZero + net.now.count() * kRate / 1000000;
    for (int64_t f = last - 31 * kBlock; f <= last; f += kBlock) {
      clock.BlockLeftAt(f, kBlock, HostTime((f - frameAtZero) * 1000000 / kRate));
    }
  }
  void RunPosted() {
    while (!posted.empty()) {
      auto tasks = std::exchange(posted, {});
      for (auto& task : tasks) task();
    }
  }
  HostTime StartHeard() const { return clock.HeardAt(band->StartFrame()); }
  bool Performing() { return h.Enabled("stop"); }
};

void Settle(std::vector<Copy*> copies) {
  for (int round = 0; round < 3; ++round)
    for (Copy* c : copies) c->RunPosted();
}

double PhaseInBar(const FakeNetwork& net, HostTime t) {
  const double beat = net.BeatAt(t);
  return beat - 4 * std::round(beat / 4);
}

TEST(Ensemble, OneStartStartsEveryCopyOnOneBarLine) {
  FakeNetwork net;
  net.tempo = 100;  // the start sets the piece's own
  Copy a(net, 5'000'000), b(net, 123'457);
  net.Advance(HostTime(333'333));  // somewhere inside a bar
  a.Blocks();
  b.Blocks();
  const HostTime pressed = net.now;
  ASSERT_TRUE(a.h.Press("play"));
  Settle({&a, &b});

  EXPECT_TRUE(a.Performing());
  EXPECT_TRUE(b.Performing());
  ASSERT_NE(b.h.Sound("lefthands"), nullptr);
  EXPECT_TRUE(b.h.Sound("lefthands")->IsPlaying());
  EXPECT_DOUBLE_EQ(net.tempo, ensemble::kPieceBpm);
  ASSERT_EQ(a.landings.size(), 1u);
  ASSERT_EQ(b.landings.size(), 1u);
  // Both copies are heard from the same bar line, within a frame.
  EXPECT_NEAR(a.StartHeard().count(), b.StartHeard().count(), 1e6 / kRate);
  EXPECT_NEAR(PhaseInBar(net, a.StartHeard()), 0, 0.001);
  // Announced ahead, but never a bar later than that.
  EXPECT_GE(a.StartHeard(), pressed + Ensemble::kLead + Ensemble::kAnnounce);
  EXPECT_LT(a.StartHeard(),
            pressed + Ensemble::kLead + Ensemble::kAnnounce + kBar + HostTime(20000));
  EXPECT_EQ(a.band->StartFrame(), a.landings[0]);
}

TEST(Ensemble, AloneTheStartIsTheSoonestFrameAndItsBarLine) {
  FakeNetwork net;
  Copy a(net, 0);
  const HostTime pressed = net.now;
  a.h.Press("play");
  a.RunPosted();
  EXPECT_GE(a.StartHeard(), pressed + Ensemble::kLead);
  EXPECT_LT(a.StartHeard(), pressed + Ensemble::kLead + HostTime(30000));
  EXPECT_NEAR(PhaseInBar(net, a.StartHeard()), 0, 0.001);
}

TEST(Ensemble, OneStopStopsEveryCopy) {
  FakeNetwork net;
  Copy a(net, 0), b(net, 777);
  a.h.Press("play");
  Settle({&a, &b});
  net.Advance(HostTime(2'000'000));
  ASSERT_TRUE(b.h.Press("stop"));
  Settle({&a, &b});
  EXPECT_FALSE(a.Performing());
  EXPECT_FALSE(a.h.Sound("lefthands")->IsPlaying());
  EXPECT_FALSE(net.playing);
  // The next start may come from either copy.
  b.Blocks();
  a.Blocks();
  ASSERT_TRUE(b.h.Press("play"));
  Settle({&a, &b});
  EXPECT_TRUE(a.Performing());
}

TEST(Ensemble, AStaleStopNeverEndsANewerStart) {
  FakeNetwork net;
  Copy a(net, 0), b(net, 0);
  a.h.Press("play");
  Settle({&a, &b});
  // b hears of the stop only after a has started again.
  a.h.Press("stop");
  a.RunPosted();
  a.h.Press("play");
  Settle({&a, &b});
  EXPECT_TRUE(a.Performing());
  EXPECT_TRUE(b.Performing());
}

TEST(Ensemble, ACopyJoiningAPlayingSessionStartsOnTheNextBarLine) {
  FakeNetwork net;
  Copy a(net, 0);
  a.h.Press("play");
  a.RunPosted();
  net.Advance(kBar * 5 + HostTime(100'000));
  Copy late(net, 99);
  late.Blocks();
  const HostTime pressed = net.now;
  ASSERT_TRUE(late.h.Press("play"));
  late.RunPosted();
  EXPECT_NEAR(PhaseInBar(net, late.StartHeard()), 0, 0.001);
  EXPECT_GE(late.StartHeard(), pressed);
  EXPECT_LT(late.StartHeard(), pressed + kBar + Ensemble::kLead);
}

TEST(Ensemble, APeersTempoIsSetBackWhileThePatternPlaysAndSaidOnce) {
  FakeNetwork net;
  Copy a(net, 0);
  FakePeer other(net);
  a.h.Press("play");
  a.RunPosted();
  for (double bpm : {120.0, 90.0}) {
    other.SetTempo(bpm);
    a.RunPosted();
    EXPECT_DOUBLE_EQ(net.tempo, ensemble::kPieceBpm);
  }
  ASSERT_EQ(a.notices.size(), 1u);
  EXPECT_THAT(a.notices[0], testing::HasSubstr("176.47"));
  // Stopped, the session's tempo is the others' to choose.
  a.h.Press("stop");
  a.RunPosted();
  other.SetTempo(120);
  a.RunPosted();
  EXPECT_DOUBLE_EQ(net.tempo, 120);
}

TEST(Ensemble, TheCountOfOthersFollowsJoinsAndLeaves) {
  FakeNetwork net;
  Copy a(net, 0);
  {
    FakePeer b(net);
    FakePeer c(net);
    a.RunPosted();
    EXPECT_EQ(a.band->Others(), 2u);
  }
  a.RunPosted();
  EXPECT_THAT(a.others, ElementsAre(1, 2, 1, 0));
  EXPECT_EQ(a.band->Others(), 0u);
}

TEST(Ensemble, NewsThatArrivesAfterTheEnsembleIsGoneIsDropped) {
  FakeNetwork net;
  Copy a(net, 0);
  FakePeer b(net);
  a.h.Press("play");
  a.RunPosted();
  b.SetTempo(100);
  a.band.reset();
  a.RunPosted();
  EXPECT_DOUBLE_EQ(net.tempo, 100);
}

TEST(Ensemble, TheDescriptionReadsRight) {
  EXPECT_EQ(ensemble::LinkedDescription(0), "linked, no others yet");
  EXPECT_EQ(ensemble::LinkedDescription(1), "linked with 1 other");
  EXPECT_EQ(ensemble::LinkedDescription(2), "linked with 2 others");
}

}  // namespace
