// SPDX-License-Identifier: GPL-3.0-or-later
// A take made while linked, on the live rig (the real window, handlers and mixer on the offline
// output and the virtual clock): the start lands on the session's bar line mid-block, the take's
// log says so, and its render is the take.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "capture/press_log.h"
#include "capture/render.h"
#include "capture/takes_folder.h"
#include "ensemble/ensemble.h"
#include "fake_link.h"
#include "live_rig.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(LinkedTake, StartsOnTheBarLineLogsItAndRendersToTheTake) {
  fixture::TestFolder test("ostinova-linked");
  fixture::WriteTones(test.Path());
  fixture::LiveRig live(test.Path());
  fixture::FakeNetwork net;
  fixture::FakePeer peer(net);
  fixture::FakePeer other(net);  // somebody else's copy, whose bar lines we join
  net.beatZero = net.now - ensemble::HostTime(123'457);
  // The offline output's blocks leave as the virtual clock says: host time is the rig's clock.
  ensemble::FrameClock clock([&] { return net.now; }, 44100);
  auto mix = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      clock.BlockLeftAt(live.engine.Frame(), 441, net.now);
      live.Step();
      net.now += ensemble::HostTime(10'000);
    }
  };
  std::vector<std::function<void()>> posted;
  ensemble::Ensemble::Hooks hooks;
  hooks.post = [&](std::function<void()> task) { posted.push_back(std::move(task)); };
  hooks.press = [&](const std::string& name) { live.W().Press(name); };
  hooks.landAt = [&](int64_t frame) { live.keeper->LandNextTurnAt(frame); };
  ensemble::Ensemble band(peer, clock, live.W(), hooks);

  live.W().Select("without_text");
  mix(10);
  live.Press("play");
  const int64_t start = band.StartFrame();
  mix(200);
  live.Press("stop");
  mix(50);
  ASSERT_TRUE(live.reports.empty()) << live.reports.front();

  // The pattern sounds from the bar line, to the frame (after the limiter's look-ahead).
  ASSERT_EQ(live.starts.size(), 1u);
  EXPECT_EQ(live.starts[0], start);
  const auto first = std::find_if(live.mix.begin(), live.mix.end(), [](float v) { return v != 0; });
  // The tones begin at sin 0: the first frame that is heard is the second.
  EXPECT_EQ((first - live.mix.begin()) / 2, start + audio::kMasterDelayFrames + 1);

  std::vector<fs::path> takes;
  for (const auto& e : fs::directory_iterator(test.Path() / "data" / "ostinova3" / "performances"))
    takes.push_back(e.path());
  ASSERT_EQ(takes.size(), 1u);
  const capture::PressLog log = capture::ReadPressLog(takes[0]);
  std::vector<float> rendered;
  capture::RenderSettings settings;
  settings.executable = test.Path() / "ostinova3";
  capture::RenderPerformance(log, "take.log", settings, [&](const float* f, int n) {
    rendered.insert(rendered.end(), f, f + 2 * n);
  });
  const std::size_t from = static_cast<std::size_t>(start) * 2;
  ASSERT_GE(live.mix.size(), from + rendered.size());
  EXPECT_TRUE(
      std::equal(rendered.begin(), rendered.end(), live.mix.begin() + static_cast<long>(from)))
      << "the render differs from the take";
}

}  // namespace
