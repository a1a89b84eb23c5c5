// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/render.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/press_log.h"
#include "capture/replay.h"
#include "live_rig.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Takes(const fs::path& folder) {
  std::vector<fs::path> takes;
  if (!fs::exists(folder)) return takes;
  for (const auto& entry : fs::directory_iterator(folder)) takes.push_back(entry.path());
  std::sort(takes.begin(), takes.end(), [](const fs::path& a, const fs::path& b) {
    return capture::TakesFolder::Older(a.filename().string(), b.filename().string());
  });
  return takes;
}

std::vector<std::string> Controls(const capture::PressLog& log) {
  std::vector<std::string> names;
  for (const auto& press : log.presses) names.push_back(press.control);
  return names;
}

std::vector<float> Render(const capture::PressLog& log, const fs::path& dir, int block) {
  std::vector<float> out;
  capture::RenderSettings settings;
  settings.executable = dir / "ostinova3";
  settings.blockFrames = block;
  capture::RenderPerformance(log, "take.log", settings, [&out](const float* f, int n) {
    out.insert(out.end(), f, f + 2 * n);
  });
  return out;
}

class Capture : public ::testing::Test {
 protected:
  fixture::TestFolder test_{"ostinova-capture"};
  const fs::path& dir_ = test_.Path();
  const fs::path takes_ = dir_ / "data" / "ostinova3" / "performances";
  void SetUp() override { fixture::WriteTones(dir_); }
};

// Two takes played as a performer would, with the audio thread mixing a block between a press
// and the pass that follows it, are kept as logs; each log renders to exactly the live mix,
// from its start press on, whatever the render's block size.
TEST_F(Capture, EveryTakeIsKeptAndRendersToTheLiveMixSampleForSample) {
  fixture::LiveRig live(dir_);
  live.W().Select("without_text");
  live.Press("play");
  live.Steps(20);
  live.Press("part3");
  live.StepUntilEnabled("loop5");
  live.Press("loop5");
  live.Steps(30);
  live.Press("stop5", false);
  live.Press("part1");  // in the same turn of the main loop as stop5, before the next block
  live.StepUntilEnabled("part13");
  // Two keys at once: stop comes before the pass in which part13's worker plays its sound, so
  // that sound rings on after the stop.
  live.Press("part13", false);
  live.Press("stop");
  live.Steps(200);

  live.W().Select("with_text");
  live.Press("play");  // the text run's first pass starts the recording and the pattern
  live.Steps(30);
  live.Press("part2");
  live.StepUntilEnabled("loop4");
  live.Press("loop4");            // the text run is waiting on events: a pass follows this press
  live.StepUntilEnabled("play");  // the recording's end stops the pattern and the loop
  live.Steps(150);
  ASSERT_TRUE(live.reports.empty()) << live.reports.front();
  ASSERT_TRUE(live.notices.empty()) << live.notices.front();

  const std::vector<fs::path> takes = Takes(takes_);
  ASSERT_EQ(takes.size(), 2u);
  ASSERT_EQ(live.starts.size(), 2u);
  const capture::PressLog plain = capture::ReadPressLog(takes[0]);
  const capture::PressLog text = capture::ReadPressLog(takes[1]);
  EXPECT_EQ(Controls(plain), (std::vector<std::string>{"without_text", "play", "part3", "loop5",
                                                       "stop5", "part1", "part13", "stop"}));
  EXPECT_TRUE(plain.presses[6].joinedByNext);
  EXPECT_NE(capture::FormatPressLog(plain).find(" part13 stop\n"), std::string::npos);
  EXPECT_EQ(Controls(text), (std::vector<std::string>{"with_text", "play", "part2", "loop4"}));
  ASSERT_TRUE(plain.end && text.end);
  EXPECT_EQ(*plain.end, plain.presses.back().frame) << "the stop press ends the take";
  // A closed turn does not wait for the next one, still open for its pass.
  EXPECT_EQ(plain.presses[5].frame - plain.presses[4].frame, 300) << "stop5, then part1's pass";
  EXPECT_GT(*text.end, 2 * 44100 - 2048) << "the recording played to its end";

  for (int block : {1000, 256}) {
    for (std::size_t t = 0; t < 2; ++t) {
      SCOPED_TRACE("take " + std::to_string(t + 1) + ", blocks of " + std::to_string(block));
      const std::vector<float> rendered = Render(t == 0 ? plain : text, dir_, block);
      const std::size_t from = static_cast<std::size_t>(live.starts[t]) * 2;
      ASSERT_GE(live.mix.size(), from + rendered.size());
      const auto [r, l] = std::mismatch(rendered.begin(), rendered.end(),
                                        live.mix.begin() + static_cast<long>(from));
      EXPECT_EQ(r, rendered.end()) << "first difference at frame " << (r - rendered.begin()) / 2
                                   << " of " << rendered.size() / 2 << "\n"
                                   << capture::FormatPressLog(t == 0 ? plain : text);

      double energy = 0;
      for (float s : rendered) energy += s * s;
      EXPECT_GT(energy, 100.0) << "it played";
      // After the render's end the take has died away live too.
      double after = 0;
      const std::size_t end = from + rendered.size();
      const std::size_t until =
          t == 0 ? static_cast<std::size_t>(live.starts[1]) * 2 : live.mix.size();
      for (std::size_t i = end; i < until; ++i) after += live.mix[i] * live.mix[i];
      EXPECT_EQ(after, 0.0);
    }
  }
}

TEST_F(Capture, ALogIsWrittenAsThePerformanceGoesAndACutShortLogStillRenders) {
  fixture::LiveRig live(dir_);
  live.Press("play");
  live.Steps(5);
  live.Press("part6");
  live.Steps(5);
  // The program could be killed here: what is on the disk already is a log to the last press.
  const std::vector<fs::path> takes = Takes(takes_);
  ASSERT_EQ(takes.size(), 1u);
  const capture::PressLog log = capture::ReadPressLog(takes[0]);
  EXPECT_EQ(Controls(log), (std::vector<std::string>{"with_text", "play", "part6"}));
  EXPECT_FALSE(log.end);
  const std::vector<float> rendered = Render(log, dir_, 512);
  EXPECT_EQ(rendered.size() / 2,
            static_cast<std::size_t>(log.presses.back().frame + capture::kCutShortFrames));
  const std::size_t from = static_cast<std::size_t>(live.starts[0]) * 2;
  live.Steps(200);
  EXPECT_TRUE(
      std::equal(rendered.begin(), rendered.end(), live.mix.begin() + static_cast<long>(from)));
}

TEST_F(Capture, AFolderThatCannotBeWrittenIsReportedOnceAndThePerformanceGoesOn) {
  std::ofstream(dir_ / "blocked") << "a file where the folder should be";
  fixture::LiveRig live(dir_, dir_ / "blocked" / "performances");
  for (int take = 0; take < 2; ++take) {
    live.W().Select("without_text");
    live.Press("play");
    live.Steps(10);
    live.Press("loop2");
    live.Steps(10);
    live.Press("stop");
    live.Steps(10);
  }
  ASSERT_EQ(live.notices.size(), 1u);
  EXPECT_NE(live.notices[0].find("cannot keep this performance"), std::string::npos)
      << live.notices[0];
  EXPECT_NE(live.notices[0].find("blocked"), std::string::npos) << live.notices[0];
  EXPECT_TRUE(live.W().play().Enabled());
  EXPECT_GT(live.Energy(live.starts[1]), 100.0) << "the second take played";
}

TEST_F(Capture, ADiskThatFillsIsReportedOnceAndWhatWasWrittenStays) {
  fixture::LiveRig live(dir_);
  // Files of this process may grow to 60 bytes: the header and a line or two, then "disk full".
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 60;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  live.W().Select("without_text");
  live.Press("play");
  for (const char* press : {"loop1", "stop1", "loop2", "stop2", "loop3", "stop3", "stop"}) {
    live.Steps(5);
    live.Press(press);
  }
  live.Steps(5);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  ASSERT_EQ(live.notices.size(), 1u);
  EXPECT_NE(live.notices[0].find(".log: File too large"), std::string::npos) << live.notices[0];
  EXPECT_TRUE(live.W().play().Enabled()) << "the performance went on to its stop";
  const std::vector<fs::path> takes = Takes(takes_);
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_LE(fs::file_size(takes[0]), 60u);
  // No half line: the log reads, as one cut short, up to its last whole press.
  const capture::PressLog log = capture::ReadPressLog(takes[0]);
  EXPECT_FALSE(log.end);
  EXPECT_GE(log.presses.size(), 2u);
  EXPECT_GT(live.Energy(live.starts[0]), 100.0);
}

TEST_F(Capture, AReplayIsNotKeptAgainUnlessThePerformerTakesOver) {
  fixture::LiveRig live(dir_);
  auto take = [&](bool takeOver) {
    live.W().Select("without_text");
    live.Press("play");
    live.Steps(10);
    if (takeOver) live.keeper->PerformerTookOver();
    live.Press("part9");
    live.Steps(100);
    live.Press("stop");
    live.Steps(10);
  };
  live.keeper->ReplayBegins();
  take(false);
  EXPECT_TRUE(Takes(takes_).empty());
  live.keeper->ReplayBegins();
  take(true);
  take(false);  // the replay is over: the performer's own take
  const std::vector<fs::path> takes = Takes(takes_);
  ASSERT_EQ(takes.size(), 2u);
  for (const fs::path& file : takes) {
    EXPECT_EQ(Controls(capture::ReadPressLog(file)),
              (std::vector<std::string>{"without_text", "play", "part9", "stop"}));
  }
}

// A take replayed in the window, on another engine that started at another time and mixes in
// other blocks, sounds as the take did, sample for sample, from its start press to its end.
TEST_F(Capture, AReplaySoundsAsItsTakeSampleForSample) {
  fixture::LiveRig take(dir_);
  take.W().Select("without_text");
  take.Press("play");
  take.Steps(20);
  take.Press("part3");
  take.StepUntilEnabled("loop5");
  take.Press("loop5");
  take.Steps(30);
  take.Press("stop5", false);
  take.Press("part1");
  take.StepUntilEnabled("part13");
  take.Press("part13", false);
  take.Press("stop");
  take.Steps(200);
  const std::vector<fs::path> takes = Takes(takes_);
  ASSERT_EQ(takes.size(), 1u);
  const capture::PressLog log = capture::ReadPressLog(takes[0]);
  const int64_t length = static_cast<int64_t>(Render(log, dir_, 1024).size() / 2);

  fixture::LiveRig replayed(dir_, dir_ / "replays");
  replayed.Mix(1234);  // the window shows later, and the blocks fall elsewhere
  replayed.keeper->ReplayBegins();
  capture::Replay replay(
      log, replayed.scheduler,
      [&](const std::string& name) {
        const bool radio = name == "with_text" || name == "without_text";
        return radio ? replayed.W().Select(name) : replayed.W().Press(name);
      },
      [&] { return replayed.engine.Frame(); },
      [&](int64_t frame) { replayed.keeper->LandNextTurnAt(frame); });
  replay.Begin();
  for (int i = 0; i < 2000 && replay.Running(); ++i) replayed.Step();
  replayed.Steps(200);
  ASSERT_FALSE(replay.Running());
  ASSERT_TRUE(replayed.reports.empty()) << replayed.reports.front();
  ASSERT_EQ(replayed.starts.size(), 1u);

  const auto from = [](const fixture::LiveRig& rig) {
    return rig.mix.begin() + static_cast<long>(rig.starts[0]) * 2;
  };
  ASSERT_GE(replayed.mix.end() - from(replayed), 2 * length);
  ASSERT_GE(take.mix.end() - from(take), 2 * length);
  const auto [r, t] = std::mismatch(from(replayed), from(replayed) + 2 * length, from(take));
  EXPECT_EQ(r, from(replayed) + 2 * length)
      << "first difference at frame " << (r - from(replayed)) / 2 << " of " << length << "\n"
      << capture::FormatPressLog(log);
  EXPECT_GT(take.Energy(take.starts[0]), 100.0) << "it played";
}

// The command's own refusals: each names the file and the line, exits 1, and leaves nothing.
TEST_F(Capture, RenderRefusesEveryLogItCannotPlayAndLeavesNothingBehind) {
  const std::string head = "ostinova3 press log 1\n";
  struct Case {
    const char* what;
    std::optional<std::string> log;  // none: the file is missing
    int line;
    const char* reason;
    const char* out = "out.wav";
  } cases[] = {
      {"missing", std::nullopt, 1, "cannot be opened"},
      {"damaged", std::string("\x89PNG\r\n\x1a\n\0\0", 10), 1, "not an Ostinova 3 press log"},
      {"cut mid-line", head + "0 play\n4410 part", 3, "cut short"},
      {"unknown control", head + "0 play\n4410 part0\n", 3, "unknown control"},
      {"unknown version", "ostinova3 press log 7\n0 play\n", 1, "unknown format version 7"},
      {"frames going backwards", head + "0 play\n4410 part1\n4409 stop\n", 4, "comes before"},
      {"no start first", head + "0 stop\n", 2, "begins with play"},
      {"a disabled control", head + "0 without_text\n0 play\n4410 stop3\n", 4,
       "stop3 cannot be pressed at frame 4410"},
      {"a lock-out that cannot have ended", head + "0 without_text\n0 play\n100 part1\n200 part2\n",
       5, "part2 cannot be pressed"},
      {"an end where the take goes on", head + "0 without_text\n0 play\n100 end\n", 4,
       "does not end at frame 100"},
      {"longer than four hours", head + "0 without_text\n0 play\n700000000 stop\n", 4,
       "longer than four hours"},
      {"a folder for a log", std::string("folder"), 1, "not a regular file"},
      {"an output folder that is not there", head + "0 play\n", 0, "cannot write",
       "missing/out.wav"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = dir_ / ("case" + std::to_string(++n));
    fs::create_directories(work);
    const fs::path log = work / "take.log";
    if (c.log && *c.log == "folder") {
      fs::create_directory(log);
    } else if (c.log) {
      std::ofstream(log, std::ios::binary) << *c.log;
    }
    capture::RenderSettings settings;
    settings.executable = dir_ / "ostinova3";
    std::ostringstream err;
    EXPECT_EQ(capture::RunRender(log, work / c.out, settings, err), 1);
    const std::string message = err.str();
    const std::string where =
        c.line > 0 ? log.string() + ":" + std::to_string(c.line) + ": " : "ostinova3: ";
    EXPECT_NE(message.find(where), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, c.log ? std::vector<std::string>{"take.log"} : std::vector<std::string>{})
        << "nothing left";
  }
}

TEST_F(Capture, RenderWritesWavOrFlacAt24BitsAndOverAnOldFile) {
  const fs::path log = dir_ / "take.log";
  std::ofstream(log)
      << "ostinova3 press log 1\n0 without_text\n0 play\n4410 part3\n8820 stop\n8820 end\n";
  capture::RenderSettings settings;
  settings.executable = dir_ / "ostinova3";
  std::ofstream(dir_ / "old.WAV") << "an older file of the same name";
  for (const char* out : {"take.flac", "take.FLAC", "old.WAV"}) {
    SCOPED_TRACE(out);
    std::ostringstream err;
    ASSERT_EQ(capture::RunRender(log, dir_ / out, settings, err), 0) << err.str();
    SF_INFO info{};
    SNDFILE* f = sf_open((dir_ / out).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    const bool flac = std::string(out).find(".flac") != std::string::npos ||
                      std::string(out).find(".FLAC") != std::string::npos;
    EXPECT_EQ(info.format, (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_24);
    // part3 (0.8 s) outlasts the stop: the render runs until it has ended, and a little more.
    EXPECT_GE(info.frames, 4410 + 35280);
    EXPECT_LE(info.frames, 4410 + 35280 + 256 + capture::kRenderTailFrames);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"CMakeCache.txt", "old.WAV", "resources", "take.FLAC",
                                            "take.flac", "take.log"}));
}

}  // namespace
