// SPDX-License-Identifier: GPL-3.0-or-later
// The web platform headless: the real window, handlers and bank over the page's command path,
// its turns delivered by hand to the worklet's engine, which renders offline; the scheduler's
// pump on a virtual clock with recorded timers.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/program.h"
#include "capture/press_log.h"
#include "performance/performance.h"
#include "platform/audio/engine.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"
#include "platform/web/command_path.h"
#include "platform/web/marks.h"
#include "platform/web/scheduler_pump.h"
#include "platform/web/take_log.h"
#include "platform/web/web_platform.h"
#include "platform/web/worklet_engine.h"
#include "sound/sound_bank.h"

namespace {

// Frames per call of the engine's Render; the WebStack harness appends exactly kBlock left samples
// to heard per block, so an index into heard is an engine frame.
constexpr int kBlock = 128;
// Frames between a turn's landing and its first audible sample: with start as a landing frame,
// heard[start + kDelay - 1] is still silent and heard[start + kDelay] carries the sound.
constexpr int kDelay = audio::kMasterDelayFrames;

// Stands in for the page: nothing is drawn, and each call is recorded so the tests can check what
// the platform asked the page to show.
struct RecordingPage final : web::Page {
  struct Added {
    std::string name, caption, group;
    bool radio;
    int tabIndex;
  };
  std::vector<Added> added;
  std::map<std::string, bool> enabled, selected;
  std::vector<std::string> menu, dialogs, alerts;
  std::string marks;
  void ShowWindow(const std::string&, int, int) override {}
  // The control's initial enabled state is stored under its name, the same key SetEnabled later
  // overwrites, so enabled always holds the latest state.
  void AddControl(const toolkit::VisibleControl& c, bool radio, const std::string& group) override {
    added.push_back({c.Name(), c.caption, group, radio, c.tabIndex});
    enabled[c.Name()] = c.Enabled();
  }
  void SetEnabled(const std::string& name, bool on) override { enabled[name] = on; }
  void SetValue(const std::string& name, bool on) override { selected[name] = on; }
  void AddMenuEntry(const std::string& name, const std::string&) override { menu.push_back(name); }
  void ShowDialog(const std::string& text) override { dialogs.push_back(text); }
  void ShowAlert(const std::string& line) override { alerts.push_back(line); }
  // Only the latest text is kept, and DrawMarks clears it by sending an empty one; the flag is
  // ignored.
  void DrawMarks(const std::string& text, bool) override { marks = text; }
};

// The timers the pump arms, as the page would hold them.
struct RecordedTimers {
  // The last request the pump made; ms only means something after an After request.
  web::SchedulerPump::Armed armed = web::SchedulerPump::Armed::None;
  double ms = 0;
  // Three callbacks, in order: arm a timer for soon, arm one after a number of milliseconds,
  // cancel. They capture this, so the RecordedTimers must outlive whatever holds them.
  web::SchedulerPump::Timers Timers() {
    return {[this] { armed = web::SchedulerPump::Armed::Soon; },
            [this](double after) {
              armed = web::SchedulerPump::Armed::After;
              ms = after;
            },
            [this] { armed = web::SchedulerPump::Armed::None; }};
  }
};

// A constant level for each file, so the mix tells which sounds play.
struct TestFile {
  float level;
  int64_t frames;
};
const std::map<std::string, TestFile>& Files() {
  static const std::map<std::string, TestFile> files{
      {"bass .aiff", {0.125f, 44100}}, {"3.aif", {0.25f, 4410}}, {"3repeat.aif", {0.0625f, 441}}};
  return files;
}

class PageSource final : public sound::SoundSource {
 public:
  explicit PageSource(web::WorkletSounds& sounds) : sounds_(sounds) {}
  std::optional<std::filesystem::path> ResourcesFolder() override { return "sounds"; }
  // WorkletSounds hands back the new sound and writes the voice it chose into voice; the voice is
  // mapped to the bare file name, which Deliver uses to pick samples.
  std::shared_ptr<audio::Sound> Open(const std::filesystem::path& file) override {
    int voice = 0;
    auto sound = sounds_.Open(&voice);
    opened[voice] = file.filename().string();
    return sound;
  }
  std::map<int, std::string> opened;

 private:
  web::WorkletSounds& sounds_;
};

// The page's program with the worklet beside it; the test moves the clock, delivers the turns
// and renders.
struct WebStack : ::testing::Test {
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  std::vector<web::Batch> sent;
  // Sending only queues the batch; nothing reaches the engine until Deliver applies it.
  web::CommandPath path{[this](const web::Batch& batch) { sent.push_back(batch); }};
  int changed = 0;
  // Each change told by the worklet is counted and wakes the scheduler, so a worker waiting on
  // events gets a turn.
  web::WorkletSounds sounds{path, [this] {
                              ++changed;
                              scheduler.Notice();
                            }};
  PageSource source{sounds};
  sound::SoundBank bank{source};
  performance::Performance perf{bank, clock};
  app::HandlerTable handlers = perf.Handlers();
  RecordingPage page;
  RecordedTimers timers;
  web::WebPlatform platform{page, scheduler, timers.Timers()};
  std::unique_ptr<web::TakeLog> takes;
  std::vector<std::string> saved;
  std::vector<std::string> reports;
  app::Program program{platform, scheduler, reporter, handlers};
  web::WorkletEngine engine;
  // Voices already bound to a store; false until the second loop of Deliver has fed their samples.
  std::map<int, bool> fed;
  std::vector<float> heard;  // every rendered frame's left channel

  void SetUp() override {
    // Failures are collected in reports instead of printed, so a test can require that none
    // occurred.
    reporter.SetErrorStream(
        [this](const std::string&, const std::string& l) { reports.push_back(l); });
    // The take log is built only once the window is shown, with a clock fixed at time zero; what
    // it saves lands in saved.
    platform.WhenShown([this](toolkit::Window& window) {
      takes = std::make_unique<web::TakeLog>(
          path, window, scheduler,
          [this](const std::string&, const std::string& text) { saved.push_back(text); },
          [] { return std::time_t{0}; });
    });
    web::MarksGuide guide;
    // Fourteen cells whose names are Thread1 to Thread14, part1 to part14, loop1 to loop14 and
    // stop1 to stop14.
    for (int n = 1; n <= 14; ++n) {
      const std::string c = std::to_string(n);
      guide.cells.push_back({"Thread" + c, "part" + c, "loop" + c, "stop" + c});
    }
    guide.textWorker = "Thread15";
    // The play head comes from lefthands, or a default PlayHead while that sound is not loaded.
    guide.pattern = [this] {
      const audio::Sound* s = bank.IfLoaded(sound::Item::lefthands);
      return s ? web::PlayHead{s->IsPlaying(), s->PlayPosition(), s->Length()} : web::PlayHead{};
    };
    platform.DrawMarksOf(std::move(guide));
    // _Main shows the window here, which runs the WhenShown callback above, so takes exists before
    // any test calls Render.
    ASSERT_EQ(program._Main(), 0);
  }
  // Destroys the take log while the path, window and scheduler it was built with still exist.
  void TearDown() override { takes.reset(); }

  // The worklet's port: each new voice bound to its file's store (the page sends that as the
  // bank opens the file, before the turn), every turn sent so far, then the files' samples.
  void Deliver() {
    for (const auto& [voice, file] : source.opened) {
      // Skips voices already bound and files with no test samples, so those voices are never bound
      // or fed.
      if (fed.count(voice) || !Files().count(file)) continue;
      fed[voice] = false;
      engine.Bind(voice, voice);
    }
    for (const web::Batch& batch : sent) engine.Apply(batch.data(), batch.size());
    sent.clear();
    for (auto& [voice, done] : fed) {
      if (done) continue;
      done = true;
      const TestFile& f = Files().at(source.opened.at(voice));
      // One constant block of samples per file, for example 4410 frames of 0.25 for 3.aif; the
      // same data serves as both channels.
      const std::vector<float> samples(static_cast<std::size_t>(f.frames), f.level);
      engine.Announce(voice, f.frames);
      engine.Append(voice, samples.data(), samples.data(), f.frames);
      engine.Finish(voice, f.frames);
      sounds.Loaded(voice, f.frames);
    }
  }
  // Blocks of the worklet, each followed by its news to the page, as the port carries them.
  void Render(int blocks) {
    std::vector<float> out(2 * kBlock);
    for (int b = 0; b < blocks; ++b) {
      engine.Render(out.data(), kBlock);
      // out is interleaved left and right, so out[2 * i] is frame i of the left channel.
      for (int i = 0; i < kBlock; ++i) heard.push_back(out[2 * i]);
      const web::CommandPath::Landing landing = engine.LastLanding();
      path.Landed(landing.turn, landing.frame);
      const std::vector<uint32_t>& ended = engine.Ended();
      // Ended is a flat list of pairs, a voice followed by the number of its play that ended; the
      // i + 1 guard leaves out an unpaired last entry.
      for (std::size_t i = 0; i + 1 < ended.size(); i += 2) {
        sounds.Ended(static_cast<int>(ended[i]), ended[i + 1]);
      }
      engine.ClearEnded();
      for (int v = 0; v < engine.Voices(); ++v) sounds.Position(v, engine.Position(v));
      path.Mixed(engine.Frame());
      takes->Poll();
    }
  }
  // Unlike a bare platform.Press, the turn is delivered at once; tests that count sent batches
  // call platform.Press and Deliver themselves.
  void Press(const std::string& name) {
    platform.Press(name);
    Deliver();
  }
  // Lets the page's timer fire at its time.
  void FireTimer() {
    // The clock counts microseconds and the timer is armed in milliseconds, so 1550 ms advances it
    // by 1550000. A Soon timer fires without moving the clock.
    if (timers.armed == web::SchedulerPump::Armed::After) clock.Advance(timers.ms * 1000);
    timers.armed = web::SchedulerPump::Armed::None;
    platform.Wake();
    Deliver();
  }
  bool Enabled(const std::string& name) {
    // Reads the window's own control rather than the page's mirror, so a test can wait on one and
    // then check the other.
    return dynamic_cast<toolkit::VisibleControl&>(*platform.Shown()->TryFind(name)).Enabled();
  }
};

TEST_F(WebStack, PageShowsEveryControlOfTheCatalogueByNameCaptionAndTabOrder) {
  std::vector<RecordingPage::Added> expected;
  for (const app::CatalogueRow& row : app::Catalogue()) {
    // Worker rows have no control on the page, so they are left out of the expected list.
    if (row.kind == toolkit::ControlKind::Worker) continue;
    expected.push_back(
        {row.name, row.caption, "", row.kind == toolkit::ControlKind::RadioButton, row.tabIndex});
  }
  ASSERT_EQ(page.added.size(), 46u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(page.added[i].name, expected[i].name);
    EXPECT_EQ(page.added[i].caption, expected[i].caption);
    EXPECT_EQ(page.added[i].radio, expected[i].radio);
    EXPECT_EQ(page.added[i].tabIndex, expected[i].tabIndex);
  }
  // The last two controls added are the two radio buttons; they must share one group name that is
  // not empty.
  EXPECT_EQ(page.added[44].group, page.added[45].group);
  EXPECT_FALSE(page.added[44].group.empty());
  EXPECT_TRUE(page.selected["with_text"]);
  EXPECT_FALSE(page.selected["without_text"]);
  ASSERT_EQ(page.menu, std::vector<std::string>{"about"});
  platform.Choose("about");
  ASSERT_EQ(page.dialogs.size(), 1u);
  EXPECT_NE(page.dialogs[0].find("Ostinova"), std::string::npos);
}

TEST_F(WebStack, StartAndCellSoundAtTheirLandingAndTheTakeReadsBackOnTheDesktop) {
  // Ten blocks first, so the engine's frame is already 1280 when play is pressed and landings are
  // not simply zero.
  Render(10);
  Press("without_text");
  Press("play");
  EXPECT_FALSE(page.enabled["play"]);
  EXPECT_TRUE(page.enabled["part3"]);
  Render(5);
  const int64_t start = path.LastLanding().frame;
  EXPECT_EQ(heard[static_cast<std::size_t>(start + kDelay - 1)], 0.0f);
  EXPECT_EQ(heard[static_cast<std::size_t>(start + kDelay)], 0.125f);

  // The press and its worker's first turn, which plays the cell, go out as one turn.
  const std::size_t before = heard.size();
  platform.Press("part3");
  ASSERT_EQ(sent.size(), 1u);
  Deliver();
  Render(40);
  const int64_t cell = path.LastLanding().frame;
  // A turn lands at the first frame of the block after it, which is the count of frames heard
  // before the press: 15 blocks, 1920 frames.
  EXPECT_EQ(cell, static_cast<int64_t>(before));
  EXPECT_EQ(heard[static_cast<std::size_t>(cell + kDelay)], 0.375f);
  // 3.aif lasts 4410 frames; once it ends, only the bass at 0.125 remains.
  EXPECT_EQ(heard[static_cast<std::size_t>(cell + kDelay + 4410)], 0.125f);
  EXPECT_FALSE(bank.IfLoaded(sound::Item::part3once)->IsPlaying());

  // The lock-out ends on the page's timer, and the page mirrors it.
  EXPECT_FALSE(page.enabled["part1"]);
  // At most ten timer fires are allowed for the lock-out to end.
  for (int i = 0; i < 10 && !Enabled("part1"); ++i) FireTimer();
  EXPECT_TRUE(page.enabled["part1"]);
  EXPECT_TRUE(page.enabled["loop14"]);

  Render(3);
  Press("stop");
  Render(3);
  ASSERT_FALSE(saved.empty());
  const capture::PressLog log = capture::ParsePressLog(saved.back(), "take");
  ASSERT_EQ(log.presses.size(), 4u);
  EXPECT_EQ(log.presses[0].control, "without_text");
  EXPECT_EQ(log.presses[1], (capture::LoggedPress{0, "play"}));
  // Frames in the take are counted from the landing of play, so play is at 0 and the cell at cell
  // - start.
  EXPECT_EQ(log.presses[2], (capture::LoggedPress{cell - start, "part3"}));
  EXPECT_EQ(log.presses[3].control, "stop");
  ASSERT_TRUE(log.end.has_value());
  EXPECT_EQ(*log.end, log.presses[3].frame);
  EXPECT_TRUE(reports.empty());
}

TEST_F(WebStack, MarksFollowTheLockOutTheRepeatAndTheBeat) {
  Press("without_text");
  Press("play");
  Render(2);
  EXPECT_TRUE(platform.DrawMarks());
  EXPECT_EQ(page.marks, "beat 0 0\n");

  Press("part3");
  Render(2);
  // Half of 1190000 microseconds after the press, with no timer fired, the lock mark is expected
  // to read 0.500.
  clock.Advance(1190000.0 / 2);
  platform.DrawMarks();
  EXPECT_EQ(page.marks.rfind("lock 0.500 part3 part1 loop1 part2 loop2 part3 loop3", 0), 0u)
      << page.marks;

  for (int i = 0; i < 10 && !Enabled("part1"); ++i) FireTimer();
  Press("loop5");
  Render(2);
  platform.DrawMarks();
  EXPECT_NE(page.marks.find("sounding loop5\n"), std::string::npos) << page.marks;
  Press("stop");
  Render(2);
  // Once nothing is playing, DrawMarks reports false and the page's marks are cleared.
  EXPECT_FALSE(platform.DrawMarks());
  EXPECT_EQ(page.marks, "");
}

TEST_F(WebStack, PressesOfOneBlockShareTheirLandingAndLandInOrder) {
  Press("without_text");
  Press("play");
  Render(2);
  // Two turns before the worklet's next block land together; the take keeps both.
  platform.Press("loop3");
  platform.Press("part3");  // locked by the repeat: the window lets it through to no handler
  platform.Press("stop3");
  // Three presses but two batches: the locked part3 sends nothing of its own.
  ASSERT_EQ(sent.size(), 2u);
  Deliver();
  Render(2);
  const capture::PressLog log = capture::ParsePressLog(saved.back(), "take");
  ASSERT_EQ(log.presses.size(), 4u);
  EXPECT_EQ(log.presses[2].control, "loop3");
  EXPECT_EQ(log.presses[3].control, "stop3");
  EXPECT_EQ(log.presses[2].frame, log.presses[3].frame);
  // Play landed at frame 0, before any block, and both turns land at the start of the third block,
  // 2 * 128 = 256 frames after it.
  EXPECT_EQ(log.presses[2].frame, 2 * kBlock);
}

TEST_F(WebStack, ASoundThatCannotBeHadIsSilentAndItsCellStillUnlocks) {
  Press("without_text");
  Press("play");
  // 5.aif is not among the test files, so its voice is never bound or fed.
  platform.Press("part5");  // no samples will ever come for "5.aif"
  Deliver();
  Render(4);
  const audio::Sound* once = bank.IfLoaded(sound::Item::part5once);
  ASSERT_NE(once, nullptr);
  EXPECT_TRUE(once->IsPlaying());
  // Stays -1 if 5.aif was never opened.
  int voice = -1;
  for (const auto& [v, file] : source.opened) {
    if (file == "5.aif") voice = v;
  }
  // Failing the voice must stop the sound and tell the page of the change through the callback
  // counted in changed.
  sounds.Failed(voice);
  EXPECT_FALSE(once->IsPlaying());
  EXPECT_GT(changed, 0);
  for (int i = 0; i < 10 && !Enabled("part1"); ++i) FireTimer();
  EXPECT_TRUE(Enabled("part1"));
  Press("stop");
  EXPECT_TRUE(Enabled("play"));
}

TEST_F(WebStack, AStaleEndLeavesARestartedSoundPlaying) {
  int voice = 0;
  std::shared_ptr<audio::Sound> s = sounds.Open(&voice);
  s->Play();
  s->Play();  // a restart: the first play's end, told late, is not this one's
  // Ends are matched to plays by number: the end of play 1 leaves play 2 running, and only the end
  // of play 2 stops it.
  sounds.Ended(voice, 1);
  EXPECT_TRUE(s->IsPlaying());
  sounds.Ended(voice, 2);
  EXPECT_FALSE(s->IsPlaying());
}

TEST_F(WebStack, SoundsSendOnlyWhatChangesTheVoice) {
  int voice = 0;
  std::shared_ptr<audio::Sound> s = sounds.Open(&voice);
  sent.clear();
  s->Stop();  // silent already
  s->Volume(100);
  s->PlayLooping();
  s->PlayLooping();  // looping already
  // 250 clamps to 100, the volume already set, so nothing is sent; -5 clamps to 0, which is a
  // change.
  s->Volume(250);    // clamped to what it is
  s->Volume(-5);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(web::CommandAt(sent[0].data(), 0).op, web::Op::PlayLooping);
  EXPECT_EQ(web::CommandAt(sent[1].data(), 0).op, web::Op::Volume);
  EXPECT_EQ(web::CommandAt(sent[1].data(), 0).volume, 0);
}

// The worklet's engine alone.
struct Worklet : ::testing::Test {
  web::WorkletEngine engine;
  uint64_t turns = 0;
  void Give(std::vector<web::Command> commands) {
    // Each batch is numbered with the next turn, starting from 1.
    web::Batch batch{static_cast<int32_t>(++turns)};
    for (const web::Command& c : commands) web::AppendCommand(batch, c);
    engine.Apply(batch.data(), batch.size());
  }
  void Feed(int voice, const std::vector<float>& samples) {
    const auto n = static_cast<int64_t>(samples.size());
    engine.Announce(voice, n);
    engine.Append(voice, samples.data(), samples.data(), n);
    engine.Finish(voice, n);
  }
  std::vector<float> Render(int frames) {
    // Each block overwrites the front of out. Frames are taken in whole blocks, and every caller
    // passes a multiple of kBlock.
    std::vector<float> out(2 * static_cast<std::size_t>(frames)), left;
    for (int done = 0; done < frames; done += kBlock) {
      engine.Render(out.data(), kBlock);
      for (int i = 0; i < kBlock; ++i) left.push_back(out[2 * i]);
    }
    return left;
  }
};

TEST_F(Worklet, LoopsSampleExactlyAcrossItsSeam) {
  std::vector<float> ramp(300);
  // Values 0.001 to 0.3, each different, so any missing or repeated frame at the seam shows:
  // output frame 300 must be 0.001 again.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.001f * static_cast<float>(i + 1);
  engine.Bind(0, 0);
  Give({{0, web::Op::Open, 0, 100}});  // bound already: the voice keeps its store
  Feed(0, ramp);
  Give({{0, web::Op::PlayLooping, 1, 100}});
  const std::vector<float> out = Render(20 * kBlock);
  for (std::size_t i = 0; i + kDelay < out.size(); ++i) {
    ASSERT_EQ(out[i + kDelay], ramp[i % ramp.size()]) << "frame " << i;
  }
}

TEST_F(Worklet, ATurnWaitsForItsFilesFirstSamplesAndTheTurnsBehindItWaitToo) {
  engine.Bind(0, 0);
  engine.Bind(1, 1);
  Feed(1, std::vector<float>(1000, 0.25f));
  Give({{0, web::Op::Play, 1, 100}});
  Give({{1, web::Op::Play, 1, 100}});
  Render(4 * kBlock);
  // Turn 0 means no turn has landed yet, because voice 0's samples have not come.
  EXPECT_EQ(engine.LastLanding().turn, 0u);
  Feed(0, std::vector<float>(1000, 0.5f));
  const std::vector<float> out = Render(16 * kBlock);
  EXPECT_EQ(engine.LastLanding().turn, 2u);
  EXPECT_EQ(engine.LastLanding().frame, 4 * kBlock);
  EXPECT_EQ(out[kDelay - 1], 0.0f);
  // Both turns land in the same block, so the two plays sum to 0.5 + 0.25 = 0.75; both files last
  // 1000 frames and stop together.
  EXPECT_EQ(out[kDelay], 0.75f);
  EXPECT_EQ(out[kDelay + 1000], 0.0f);
  EXPECT_EQ(engine.Ended(), (std::vector<uint32_t>{0, 1, 1, 1}));
}

TEST_F(Worklet, AFileThatNeverComesHoldsItsTurnNoLongerThanItsLimit) {
  engine.Bind(0, 0);
  Give({{0, web::Op::PlayLooping, 1, 100}});
  // Rendering past the hold limit must let the turn land although its file never came.
  Render(static_cast<int>(web::WorkletEngine::kMaxHoldFrames) + 2 * kBlock);
  EXPECT_EQ(engine.LastLanding().turn, 1u);
  EXPECT_GT(engine.StarvedBlocks(), 0u);
}

TEST_F(Worklet, AStopFadesOutWithoutAClick) {
  engine.Bind(0, 0);
  Feed(0, std::vector<float>(44100, 0.5f));
  Give({{0, web::Op::PlayLooping, 1, 100}});
  Render(4 * kBlock);
  Give({{0, web::Op::Stop, 2, 100}});
  const std::vector<float> out = Render(8 * kBlock);
  float last = 0.5f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_LE(out[i], last + 1e-6f) << "frame " << i;
    // The level may only fall, by at most 0.0025 per frame, so the fade spans at least 200 frames.
    ASSERT_LE(last - out[i], 0.5f / 200) << "a step at frame " << i;
    last = out[i];
  }
  EXPECT_EQ(out.back(), 0.0f);
}

TEST_F(Worklet, TellsEachTurnAtTheFirstFrameOfTheBlockAfterIt) {
  Render(3 * kBlock);
  // Turns without commands still land; both land at the start of the block after them, and the
  // later one is reported.
  Give({});
  Give({});
  Render(kBlock);
  EXPECT_EQ(engine.LastLanding().turn, 2u);
  EXPECT_EQ(engine.LastLanding().frame, 3 * kBlock);
}

// The pump on a virtual clock: which timer the page holds after each change.
struct Pump : ::testing::Test {
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  RecordedTimers timers;
  toolkit::Worker worker{"Thread3", scheduler};
  int turns = 0;
  // The page's timer fires, and is gone.
  void Fire(web::SchedulerPump& pump) {
    // A fired timer is spent, so it is cleared before Wake; the pump re-arms it if another pass is
    // needed.
    timers.armed = web::SchedulerPump::Armed::None;
    pump.Wake();
  }
};

TEST_F(Pump, ArmsOnlyWhatTheNextPassNeeds) {
  using Armed = web::SchedulerPump::Armed;
  web::SchedulerPump pump(scheduler, timers.Timers());
  EXPECT_EQ(timers.armed, Armed::None);

  // The first turn waits until 2.55 seconds after it started; clock times are in microseconds.
  worker.BindRun([this](toolkit::Worker& self) -> toolkit::Task {
    const double t0 = clock.Microseconds();
    ++turns;
    while (clock.Microseconds() - t0 < 2550000.0) {
      co_await toolkit::Yield::Until(t0 + 2550000.0);
      ++turns;
    }
    self.Stop();
  });
  worker.Start();
  EXPECT_EQ(timers.armed, Armed::Soon);
  Fire(pump);
  // After the first turn, the pump arms a timer for the worker's deadline, 2550 ms ahead.
  EXPECT_EQ(timers.armed, Armed::After);
  EXPECT_EQ(timers.ms, 2550);

  // A timeout that fires early costs one wake-up and no turn.
  clock.Advance(1000000);
  Fire(pump);
  EXPECT_EQ(turns, 1);
  // The early wake-up re-arms for the time still left: 2550 - 1000 = 1550 ms.
  EXPECT_EQ(timers.ms, 1550);

  clock.Advance(1550000);
  Fire(pump);
  EXPECT_EQ(turns, 2);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(timers.armed, Armed::None);
  // Three wake-ups in all: the first pass, the early one and the one at the deadline.
  EXPECT_EQ(pump.WakeUps(), 3u);
}

TEST_F(Pump, AWorkerWaitingOnEventsKeepsAHeartbeat) {
  web::SchedulerPump pump(scheduler, timers.Timers());
  worker.BindRun([this](toolkit::Worker&) -> toolkit::Task {
    for (;;) {
      ++turns;
      co_await toolkit::Yield::UntilEvent();
    }
  });
  worker.Start();
  Fire(pump);
  EXPECT_EQ(timers.armed, web::SchedulerPump::Armed::After);
  // A worker waiting only on events still gets a timer, after the heartbeat interval.
  EXPECT_EQ(timers.ms, toolkit::Scheduler::kHeartbeatMicroseconds / 1000);
  scheduler.Notice();
  // A notice re-arms for soon, so the waiting worker runs on the next fire.
  EXPECT_EQ(timers.armed, web::SchedulerPump::Armed::Soon);
  Fire(pump);
  EXPECT_EQ(turns, 2);
  worker.Stop();
  EXPECT_EQ(timers.armed, web::SchedulerPump::Armed::None);
}

}  // namespace
