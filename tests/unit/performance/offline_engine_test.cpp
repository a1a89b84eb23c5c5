#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "audio/engine.h"
#include "performance/performance.h"
#include "recording.h"
#include "sound/engine_source.h"
#include "toolkit/clock.h"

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

// The text version on the real mixer: the recording's own end, rendered offline, ends the run.
TEST(OfflineEngine, TheTextRunEndsWhenTheRecordingHasPlayedToItsEnd) {
  const fs::path dir = fs::temp_directory_path() / ("ostinova-textrun-" + std::to_string(::getpid()));
  const fs::path resources = dir / "resources";
  fs::create_directories(resources);
  for (std::size_t i = 0; i < sound::kItemCount; ++i) {
    const std::string file = sound::NameOf(static_cast<sound::Item>(i)).fileName;
    if (file.ends_with(".mp3")) {
      WriteTone(resources / file, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1.5, 330);
    } else {
      WriteTone(resources / file, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.5, 220);
    }
  }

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

}  // namespace
