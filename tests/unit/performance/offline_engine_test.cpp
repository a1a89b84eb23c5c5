// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/audio/engine.h"
#include "harness.h"
#include "performance/performance.h"
#include "recording.h"
#include "sound/engine_source.h"
#include "platform/toolkit/clock.h"

namespace {

namespace fs = std::filesystem;

void WriteTone(const fs::path& path, int format, double seconds, double hz) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const int frames = static_cast<int>(seconds * 44100);
  std::vector<float> pcm(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    pcm[2 * i] = pcm[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hz * i / 44100.0));
  }
  sf_writef_float(f, pcm.data(), frames);
  sf_close(f);
}

double Peak(const std::vector<float>& block) {
  double peak = 0;
  for (float s : block) peak = std::max(peak, static_cast<double>(std::fabs(s)));
  return peak;
}

// The 26 files as tones: the recording 1.5 s at 330 Hz, every other sound `aiffSeconds` at 220 Hz.
void WriteToneFiles(const fs::path& dir, double aiffSeconds) {
  for (std::size_t i = 0; i < sound::kItemCount; ++i) {
    const std::string file = sound::NameOf(static_cast<sound::Item>(i)).fileName;
    if (file.ends_with(".mp3")) {
      WriteTone(dir / file, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1.5, 330);
    } else {
      WriteTone(dir / file, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, aiffSeconds, 220);
    }
  }
}

// The text version on the real mixer: the recording's own end, rendered offline, ends the run.
TEST(OfflineEngine, TheTextRunEndsWhenTheRecordingHasPlayedToItsEnd) {
  const fs::path dir = fs::temp_directory_path() / ("ostinova-textrun-" + std::to_string(::getpid()));
  const fs::path resources = dir / "resources";
  fs::create_directories(resources);
  std::ofstream(dir / "CMakeCache.txt") << "";  // a build tree: the program looks beside itself
  WriteToneFiles(resources, 0.5);

  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  std::vector<std::string> reports;
  reporter.SetErrorStream([&](const std::string&, const std::string& l) { reports.push_back(l); });
  toolkit::Scheduler scheduler(clock, reporter);
  int ended = 0;
  audio::Engine engine{audio::EngineOptions{audio::EngineOptions::Output::Offline, 256, {}, {}, [&] {
                                              ++ended;
                                              scheduler.NoticeFromAnyThread();
                                            }}};
  sound::EngineSource source(engine, dir / "ostinova3");
  sound::SoundBank bank(source);
  performance::Performance perf(bank, clock);
  const app::HandlerTable handlers = perf.Handlers();
  fixture::RecordingPlatform platform;
  app::Program program(platform, scheduler, reporter, handlers);
  program._EarlyStartup();
  program._LateStartup();
  app::Window1& w = program.DefaultWindow();

  ASSERT_TRUE(w.Press("play"));  // "text" is chosen at launch
  std::vector<float> block(441 * 2);
  double loudest = 0;
  int blocks = 0;
  int passes = 0;
  // 10 ms of audio for every 10 ms of virtual time, until the run's message has come back. A
  // pass runs only when one is due, with no heartbeat: the end must come as the engine's notice.
  while (!w.play().Enabled() && blocks < 1000) {
    clock.Advance(10000);
    if (scheduler.Next().now) {
      scheduler.RunPass();
      ++passes;
    }
    engine.Render(block.data(), 441);
    loudest = std::max(loudest, Peak(block));
    ++blocks;
  }
  EXPECT_TRUE(reports.empty()) << reports.front();
  EXPECT_TRUE(w.play().Enabled());
  EXPECT_TRUE(w.without_text().Value());
  EXPECT_FALSE(w.stop().Enabled());
  EXPECT_GT(loudest, 0.3) << "the recording and the pattern sounded together";
  // The run lasted as long as the recording (1.5 s), give or take the decoder's padding, and
  // woke the main thread twice: to begin, and when the recording ended.
  EXPECT_GE(blocks, 140);
  EXPECT_LE(blocks, 175);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(passes, 2);
  EXPECT_FALSE(bank.lefthands()->IsPlaying());
  // After the stop ramps, the mixer is silent.
  for (int i = 0; i < 3; ++i) engine.Render(block.data(), 441);
  EXPECT_EQ(Peak(block), 0.0);
  fs::remove_all(dir);
}

// One damaged resource file against each action a performer takes, on two stand-ins for the
// sound layer: the recording fixture on the virtual clock, and the real mixer rendering offline
// over real files with one of them emptied. Either way the performer can always get back to the
// start, and every intact sound plays.

// What a rig offers the table: the window, the bank, the reports, and time moving on.
struct Rig {
  virtual ~Rig() = default;
  virtual app::Window1& W() = 0;
  virtual sound::SoundBank& Bank() = 0;
  virtual const std::vector<std::string>& Reports() = 0;
  // 10 ms of virtual time, and of audio where there is a mixer.
  virtual void Pass() = 0;
  // The recording plays to its end.
  virtual void EndRecording() = 0;
};

struct FixtureRig final : Rig {
  explicit FixtureRig(const std::string& damaged) { h.source.failingFiles = {damaged}; }
  app::Window1& W() override { return h.w(); }
  sound::SoundBank& Bank() override { return h.bank; }
  const std::vector<std::string>& Reports() override { return h.reports; }
  void Pass() override { h.Pass(10000); }
  void EndRecording() override {
    if (auto* r = h.Sound("ostinova_3_with_text")) r->Finish();
  }
  fixture::Harness h;
};

// The 26 files once per test program; each rig links to them and empties its damaged one.
const fs::path& ToneFolder() {
  static const fs::path folder = [] {
    const fs::path dir =
        fs::temp_directory_path() / ("ostinova-tones-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Longer than any lock-out, so a once sound still plays when its cell unlocks.
    WriteToneFiles(dir, 2.5);
    return dir;
  }();
  return folder;
}

struct EngineRig final : Rig {
  explicit EngineRig(const std::string& damaged)
      : dir(fs::temp_directory_path() /
            ("ostinova-rig-" + std::to_string(::getpid()) + "-" + std::to_string(++made))),
        source(engine, dir / "ostinova3") {
    fs::create_directories(dir / "resources");
    std::ofstream(dir / "CMakeCache.txt") << "";  // a build tree: the program looks beside itself
    for (const auto& entry : fs::directory_iterator(ToneFolder())) {
      const fs::path link = dir / "resources" / entry.path().filename();
      if (entry.path().filename() == damaged) {
        std::ofstream(link).close();
      } else {
        fs::create_symlink(entry.path(), link);
      }
    }
    reporter.SetErrorStream(
        [this](const std::string&, const std::string& l) { reports.push_back(l); });
    program._EarlyStartup();
    program._LateStartup();
  }
  ~EngineRig() override { fs::remove_all(dir); }
  app::Window1& W() override { return program.DefaultWindow(); }
  sound::SoundBank& Bank() override { return bank; }
  const std::vector<std::string>& Reports() override { return reports; }
  void Pass() override {
    clock.Advance(10000);
    scheduler.RunPass();
    engine.Render(block.data(), 441);
  }
  void EndRecording() override {
    const auto item = sound::Item::ostinova_3_with_text;
    for (int i = 0; i < 400 && bank.Loaded(item) && bank.Access(item) &&
                    bank.Access(item).get()->IsPlaying();
         ++i) {
      Pass();
    }
  }

  static inline int made = 0;
  fs::path dir;
  audio::Engine engine{audio::EngineOptions{audio::EngineOptions::Output::Offline, 256, {}, {}}};
  sound::EngineSource source;
  sound::SoundBank bank{source};
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  std::vector<std::string> reports;
  toolkit::Scheduler scheduler{clock, reporter};
  performance::Performance perf{bank, clock};
  app::HandlerTable handlers = perf.Handlers();
  fixture::RecordingPlatform platform;
  app::Program program{platform, scheduler, reporter, handlers};
  std::vector<float> block = std::vector<float>(441 * 2);
};

// The performer's actions, each from launch ("text" chosen). A press that does not reach its
// handler is part of the story, so none is asserted here.
void Settle(Rig& r, int passes = 5) {
  for (int i = 0; i < passes; ++i) r.Pass();
}
void StartPlain(Rig& r) {
  r.W().Select("without_text");
  r.W().Press("play");
  Settle(r);
}
void StartText(Rig& r) {
  r.W().Press("play");
  Settle(r);
}

struct Action {
  const char* name;
  std::function<void(Rig&)> run;
};

const Action kActions[] = {
    {"start", [](Rig& r) { StartPlain(r); }},
    {"start with text", [](Rig& r) { StartText(r); }},
    {"once press", [](Rig& r) {
       StartPlain(r);
       r.W().Press("part5");
       Settle(r, 200);  // past cell 5's lock-out of 1.87 s
     }},
    {"loop press", [](Rig& r) {
       StartPlain(r);
       r.W().Press("loop3");
       Settle(r);
     }},
    {"stop", [](Rig& r) {
       StartPlain(r);
       r.W().Press("loop1");
       r.W().Press("stop");
       Settle(r);
     }},
    {"stop during the text run", [](Rig& r) {
       StartText(r);
       r.W().Press("loop1");
       r.W().Press("stop");
       Settle(r);
     }},
    {"the text run to its end", [](Rig& r) {
       StartText(r);
       r.W().Press("loop1");
       r.EndRecording();
       Settle(r);
     }},
};

// The window as the performer sees it: the transport, and the cells.
enum class Shown { Stopped, Ready, Looping1, Looping3 };

struct Outcome {
  Shown shown;
  bool textChosen;
  std::set<std::string> sounding;
  std::vector<std::string> reports;  // each "handler file": one report naming both, in order
};

struct Row {
  const char* damaged;
  Outcome outcomes[std::size(kActions)];
};

const char* const kPattern = "bass .aiff";
const char* const kRecording = "ostinova_3_with_text.mp3";

// What intact files give, and what changes with each damaged one. Columns follow kActions.
const Row kRows[] = {
    {"",
     {{Shown::Ready, false, {"lefthands"}, {}},
      {Shown::Ready, true, {"lefthands", "ostinova_3_with_text"}, {}},
      {Shown::Ready, false, {"lefthands", "part5once"}, {}},
      {Shown::Looping3, false, {"lefthands", "part3repeat"}, {}},
      {Shown::Stopped, false, {}, {}},
      {Shown::Stopped, false, {}, {}},
      {Shown::Stopped, false, {}, {}}}},
    {kPattern,
     {{Shown::Ready, false, {}, {"play_Action bass .aiff"}},
      {Shown::Ready, true, {"ostinova_3_with_text"}, {"Thread15_Run bass .aiff"}},
      {Shown::Ready, false, {"part5once"}, {"play_Action bass .aiff"}},
      {Shown::Looping3, false, {"part3repeat"}, {"play_Action bass .aiff"}},
      {Shown::Stopped, false, {}, {"play_Action bass .aiff", "stop_Action bass .aiff"}},
      {Shown::Stopped, false, {}, {"Thread15_Run bass .aiff", "stop_Action bass .aiff"}},
      // Left as it was: the run ended at its first turn, so stop ends the performance.
      {Shown::Looping1, true, {"part1repeat"}, {"Thread15_Run bass .aiff"}}}},
    {"3repeat.aif",
     {{Shown::Ready, false, {"lefthands"}, {}},
      {Shown::Ready, true, {"lefthands", "ostinova_3_with_text"}, {}},
      {Shown::Ready, false, {"lefthands", "part5once"}, {}},
      {Shown::Ready, false, {"lefthands"}, {"loop3_Action 3repeat.aif"}},
      {Shown::Stopped, false, {}, {"stop_Action 3repeat.aif"}},
      {Shown::Stopped, false, {}, {"stop_Action 3repeat.aif", "Thread15_Run 3repeat.aif"}},
      {Shown::Stopped, false, {}, {"Thread15_Run 3repeat.aif"}}}},
    {"5.aif",
     {{Shown::Ready, false, {"lefthands"}, {}},
      {Shown::Ready, true, {"lefthands", "ostinova_3_with_text"}, {}},
      {Shown::Ready, false, {"lefthands"}, {"Thread5_Run 5.aif"}},
      {Shown::Looping3, false, {"lefthands", "part3repeat"}, {}},
      {Shown::Stopped, false, {}, {}},
      {Shown::Stopped, false, {}, {}},
      {Shown::Stopped, false, {}, {}}}},
    {kRecording,
     {{Shown::Ready, false, {"lefthands"}, {}},
      {Shown::Stopped, false, {}, {"Thread15_Run ostinova_3_with_text.mp3"}},
      {Shown::Ready, false, {"lefthands", "part5once"}, {}},
      {Shown::Looping3, false, {"lefthands", "part3repeat"}, {}},
      {Shown::Stopped, false, {}, {"stop_Action ostinova_3_with_text.mp3"}},
      {Shown::Stopped, false, {}, {"Thread15_Run ostinova_3_with_text.mp3"}},
      {Shown::Stopped, false, {}, {"Thread15_Run ostinova_3_with_text.mp3"}}}},
};

void ExpectOutcome(Rig& r, const Outcome& want) {
  app::Window1& w = r.W();
  const bool stopped = want.shown == Shown::Stopped;
  EXPECT_EQ(w.play().Enabled(), stopped);
  EXPECT_EQ(w.stop().Enabled(), !stopped);
  EXPECT_EQ(w.with_text().Enabled(), stopped);
  EXPECT_EQ(w.without_text().Enabled(), stopped);
  EXPECT_EQ(w.with_text().Value(), want.textChosen);
  EXPECT_EQ(w.without_text().Value(), !want.textChosen);
  for (const performance::Cell& cell : performance::Cells()) {
    const bool ready = want.shown == Shown::Ready;
    EXPECT_EQ((w.*cell.part)().Enabled(), ready) << "part" << cell.number;
    EXPECT_EQ((w.*cell.loop)().Enabled(), ready) << "loop" << cell.number;
    const bool looping = (want.shown == Shown::Looping1 && cell.number == 1) ||
                         (want.shown == Shown::Looping3 && cell.number == 3);
    EXPECT_EQ((w.*cell.stop)().Enabled(), looping) << "stop" << cell.number;
  }
  std::set<std::string> sounding;
  for (std::size_t i = 0; i < sound::kItemCount; ++i) {
    const auto item = static_cast<sound::Item>(i);
    if (!r.Bank().Loaded(item)) continue;
    const sound::SoundHandle s = r.Bank().Access(item);
    if (s && s.get()->IsPlaying()) sounding.insert(sound::NameOf(item).name);
  }
  EXPECT_EQ(sounding, want.sounding);
  const auto& reports = r.Reports();
  ASSERT_EQ(reports.size(), want.reports.size()) << ::testing::PrintToString(reports);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const std::string& expected = want.reports[i];
    const std::size_t space = expected.find(' ');
    EXPECT_NE(reports[i].find(expected.substr(0, space) + " failed"), std::string::npos)
        << reports[i];
    EXPECT_NE(reports[i].find("\"" + expected.substr(space + 1) + "\""), std::string::npos)
        << reports[i];
  }
}

void RunTable(const std::function<std::unique_ptr<Rig>(const std::string&)>& make) {
  for (const Row& row : kRows) {
    for (std::size_t a = 0; a < std::size(kActions); ++a) {
      SCOPED_TRACE(std::string(kActions[a].name) + " with " +
                   (*row.damaged != 0 ? row.damaged : "every file intact"));
      std::unique_ptr<Rig> rig = make(row.damaged);
      kActions[a].run(*rig);
      ExpectOutcome(*rig, row.outcomes[a]);
    }
  }
}

TEST(DamagedFiles, EachActionOnTheRecordingFixture) {
  RunTable([](const std::string& damaged) { return std::make_unique<FixtureRig>(damaged); });
}

TEST(DamagedFiles, EachActionOnTheOfflineMixer) {
  RunTable([](const std::string& damaged) { return std::make_unique<EngineRig>(damaged); });
  fs::remove_all(ToneFolder());
}

}  // namespace
