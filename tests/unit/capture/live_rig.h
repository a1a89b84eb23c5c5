// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program as it runs live, headless: the real window, handlers, workers and mixer, the
// offline output standing in for the audio thread, the virtual clock for the wall clock, and
// a take keeper writing into the test's own folder. Every frame mixed is kept.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "capture/take_keeper.h"
#include "performance/performance.h"
#include "platform/audio/engine.h"
#include "platform/toolkit/clock.h"
#include "recording.h"
#include "sound/engine_source.h"

namespace fixture {

// The 26 files as tones, each at a pitch of its own so a sound in the wrong place shows: the
// recording 2 s, the pattern 1 s (it loops), every cell 0.8 s. Beside them a CMakeCache.txt, so
// that a program "in" the folder looks for its sounds there.
inline void WriteTones(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "resources");
  std::ofstream(dir / "CMakeCache.txt") << "";
  for (std::size_t i = 0; i < sound::kItemCount; ++i) {
    const std::string file = sound::NameOf(static_cast<sound::Item>(i)).fileName;
    const bool mp3 = file.ends_with(".mp3");
    const bool pattern =
        std::string(sound::NameOf(static_cast<sound::Item>(i)).name) == "lefthands";
    const double seconds = mp3 ? 2.0 : pattern ? 1.0 : 0.8;
    const double hz = 180.0 + 23.0 * static_cast<double>(i);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format =
        mp3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III : SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    const std::filesystem::path path = dir / "resources" / file;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const int frames = static_cast<int>(seconds * 44100);
    std::vector<float> pcm(static_cast<std::size_t>(frames) * 2);
    for (int n = 0; n < frames; ++n) {
      const double v = 0.2 * std::sin(2 * M_PI * hz * n / 44100.0);
      pcm[2 * n] = static_cast<float>(v);
      pcm[2 * n + 1] = static_cast<float>(-v);
    }
    sf_writef_float(f, pcm.data(), frames);
    sf_close(f);
  }
}

struct LiveRig {
  // `dir` holds the tones; takes go to dir/data, as XDG_DATA_HOME says.
  explicit LiveRig(const std::filesystem::path& dir,
                   std::optional<std::filesystem::path> takes = {})
      : folder(dir), source(engine, dir / "ostinova3") {
    reporter.SetErrorStream(
        [this](const std::string&, const std::string& l) { reports.push_back(l); });
    program._EarlyStartup();
    program._LateStartup();
    capture::TakeKeeper::Options options;
    options.folder = takes ? takes : std::optional(dir / "data" / "ostinova3" / "performances");
    options.notice = [this](const std::string& line) { notices.push_back(line); };
    keeper = std::make_unique<capture::TakeKeeper>(engine, W(), scheduler, options);
    keeper->OnStart([this](int64_t frame) { starts.push_back(frame); });
  }

  app::Window1& W() { return program.DefaultWindow(); }

  // One block of the audio thread; the clock moves with it.
  void Mix(int frames) {
    clock.Advance(frames * 1e6 / 44100.0);
    std::vector<float> block(static_cast<std::size_t>(frames) * 2);
    engine.Render(block.data(), frames);
    keeper->Poll();
  }
  // A turn of the main thread's loop: a pass when the scheduler wants one (now, a deadline
  // reached, a heartbeat), then 10 ms of audio.
  void Step() {
    const toolkit::Scheduler::Wait next = scheduler.Next();
    const double now = clock.Microseconds();
    if (next.now || next.deadline <= now ||
        (next.onEvents && now - lastPass >= toolkit::Scheduler::kHeartbeatMicroseconds)) {
      scheduler.RunPass();
      lastPass = now;
    }
    Mix(441);
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) Step();
  }
  void StepUntilEnabled(const std::string& name) {
    for (int i = 0;
         i < 1000 && !static_cast<toolkit::VisibleControl&>(*W().TryFind(name)).Enabled(); ++i)
      Step();
  }
  // A click; with `blockBetween` the audio thread mixes a block before the pass that follows
  // the press, as it may live.
  void Press(const std::string& name, bool blockBetween = true) {
    EXPECT_TRUE(W().Press(name)) << name;
    if (blockBetween) Mix(300);
  }
  double Energy(int64_t from) const {
    double sum = 0;
    for (std::size_t i = static_cast<std::size_t>(from) * 2; i < mix.size(); ++i)
      sum += mix[i] * mix[i];
    return sum;
  }

  std::filesystem::path folder;
  std::vector<float> mix;
  audio::Engine engine{[this] {
    audio::EngineOptions options;
    options.output = audio::EngineOptions::Output::Offline;
    options.ended = [this] { scheduler.NoticeFromAnyThread(); };
    options.tap = [this](const float* f, int n) { mix.insert(mix.end(), f, f + 2 * n); };
    return options;
  }()};
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  std::vector<std::string> reports;
  toolkit::Scheduler scheduler{clock, reporter};
  sound::EngineSource source;
  sound::SoundBank bank{source};
  performance::Performance perf{bank, clock};
  app::HandlerTable handlers = perf.Handlers();
  RecordingPlatform platform;
  app::Program program{platform, scheduler, reporter, handlers};
  std::unique_ptr<capture::TakeKeeper> keeper;
  std::vector<std::string> notices;
  std::vector<int64_t> starts;
  double lastPass = 0;
};

}  // namespace fixture
