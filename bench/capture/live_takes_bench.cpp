// SPDX-License-Identifier: GPL-3.0-or-later
// Takes kept live, with real threads: the program's window (Qt, offscreen), its scheduler pump,
// the engine's own audio thread (the silent output, paced by the wall clock, 256-frame blocks)
// and the take keeper, as in the program. A scripted performer presses through the same path
// as a MIDI note. Then every kept log is rendered and compared with what the audio thread
// mixed live, frame by frame; and each press's wait from the press to its landing is printed
// beside one block, the wait of a command given with no turn.
//
//   capture_live_takes_bench BUILD_DIR   (the program's folder, with its sounds beside it)

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "capture/press_log.h"
#include "capture/render.h"
#include "capture/take_keeper.h"
#include "performance/performance.h"
#include "platform/audio/engine.h"
#include "platform/qt/qt_platform.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"
#include "platform/toolkit/worker.h"
#include "sound/engine_source.h"
#include "sound/sound_bank.h"

namespace {

namespace fs = std::filesystem;

std::string Load() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Milliseconds from the window's showing, and the button. The text version first (chosen at
// launch); its stop is the first use of every loop sound. Then a take without text.
struct Press {
  int ms;
  const char* control;
};
constexpr Press kScript[] = {
    {500, "play"},    {1500, "part1"},  {2600, "loop3"},   {3600, "stop3"}, {3800, "part5"},
    {6000, "loop2"},  {7000, "stop2"},  {7500, "stop"},    {9500, "play"},  {10000, "part7"},
    {12700, "loop9"}, {13500, "stop9"}, {13700, "part14"}, {14000, "stop"},
};
constexpr int kQuitMs = 17500;

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path("."));
  if (!fs::exists(build / "resources" / "bass .aiff")) {
    std::printf("skipped: no sounds beside %s\n", (build / "ostinova3").c_str());
    return 0;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const fs::path scratch =
      fs::temp_directory_path() / ("ostinova-live-takes-" + std::to_string(::getpid()));
  const fs::path takes = scratch / "performances";

  // What the audio thread mixed, from its first block; filled without allocating.
  std::vector<float> tape(static_cast<std::size_t>(2 * 44100) * (kQuitMs / 1000 + 5));
  std::atomic<int64_t> taped{0};
  static_assert(std::atomic<int64_t>::is_always_lock_free);

  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler(clock, reporter);
  audio::EngineOptions options;
  options.output = audio::EngineOptions::Output::Silent;
  options.ended = [&scheduler] { scheduler.NoticeFromAnyThread(); };
  options.tap = [&](const float* frames, int count) {
    const int64_t at = taped.load(std::memory_order_relaxed);
    if (2 * (at + count) > static_cast<int64_t>(tape.size())) return;
    std::copy(frames, frames + 2 * count, tape.begin() + 2 * at);
    taped.store(at + count, std::memory_order_release);
  };
  audio::Engine engine(options);

  std::vector<std::string> qtArguments{"capture_live_takes_bench"};
  std::vector<char*> qtArgv{qtArguments[0].data(), nullptr};
  int qtArgc = 1;
  qtview::QtPlatform platform(qtArgc, qtArgv.data());
  sound::EngineSource source(engine, build / "ostinova3");
  sound::SoundBank bank(source);
  performance::Performance performance(bank, clock);
  const app::HandlerTable handlers = performance.Handlers();
  std::unique_ptr<capture::TakeKeeper> keeper;
  std::unique_ptr<QTimer> landings;
  std::vector<int64_t> starts;
  std::vector<std::string> notices;
  platform.WhenShown([&](toolkit::Window& window) {
    capture::TakeKeeper::Options keep;
    keep.folder = takes;
    keep.notice = [&notices](const std::string& line) { notices.push_back(line); };
    keeper = std::make_unique<capture::TakeKeeper>(engine, window, scheduler, keep);
    keeper->OnStart([&starts](int64_t frame) { starts.push_back(frame); });
    landings = std::make_unique<QTimer>();
    landings->setInterval(2);
    QObject::connect(landings.get(), &QTimer::timeout, [&] {
      if (!keeper->Poll()) landings->stop();
    });
    keeper->OnPending([&] {
      if (!landings->isActive()) landings->start();
    });
    for (const Press& press : kScript) {
      QTimer::singleShot(press.ms, [&platform, press] { platform.PressSoon(press.control); });
    }
    QTimer::singleShot(kQuitMs, [&platform] { platform.Quit(0); });
  });
  app::Program program(platform, scheduler, reporter, handlers);
  std::printf("load average before: %s\n", Load().c_str());
  program._Main();
  for (int i = 0; i < 200 && keeper && keeper->Poll(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("load average after: %s\n", Load().c_str());
  if (!keeper) {
    std::printf("the window never showed\n");
    return 1;
  }

  std::vector<int64_t> delays;
  std::string slow;
  for (const auto& [control, delay] : keeper->LandingDelays()) {
    delays.push_back(delay);
    if (delay > 256) slow += " " + control + " " + std::to_string(delay);
  }
  std::sort(delays.begin(), delays.end());
  if (!delays.empty()) {
    std::printf(
        "press to landing: %zu presses, median %lld frames, 90th %lld, worst %lld "
        "(baseline: a command with no turn lands within one block, 256 frames)\n",
        delays.size(), static_cast<long long>(delays[delays.size() / 2]),
        static_cast<long long>(delays[delays.size() * 9 / 10]),
        static_cast<long long>(delays.back()));
    std::printf("presses that waited more than a block:%s\n",
                slow.empty() ? " none" : slow.c_str());
  }
  std::printf("forced landings: %llu\n", static_cast<unsigned long long>(keeper->ForcedLandings()));
  for (const std::string& notice : notices) std::printf("notice: %s\n", notice.c_str());

  std::vector<fs::path> files;
  if (fs::exists(takes)) {
    for (const auto& entry : fs::directory_iterator(takes)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return capture::TakesFolder::Older(a.filename().string(), b.filename().string());
  });
  const int64_t mixed = taped.load(std::memory_order_acquire);
  int exact = 0;
  for (std::size_t t = 0; t < files.size() && t < starts.size(); ++t) {
    std::vector<float> rendered;
    capture::RenderSettings settings;
    settings.executable = build / "ostinova3";
    try {
      const capture::PressLog log = capture::ReadPressLog(files[t]);
      capture::RenderPerformance(log, files[t].string(), settings, [&](const float* f, int n) {
        rendered.insert(rendered.end(), f, f + 2 * n);
      });
    } catch (const std::exception& e) {
      std::printf("take %zu: not rendered: %s\n", t + 1, e.what());
      continue;
    }
    const int64_t frames = static_cast<int64_t>(rendered.size() / 2);
    const int64_t live = std::min(frames, mixed - starts[t]);
    int64_t differ = 0, first = -1;
    for (int64_t i = 0; i < live; ++i) {
      if (rendered[2 * i] != tape[2 * (starts[t] + i)] ||
          rendered[2 * i + 1] != tape[2 * (starts[t] + i) + 1]) {
        if (first < 0) first = i;
        ++differ;
      }
    }
    exact += differ == 0 && live == frames;
    std::printf(
        "take %zu: %lld frames rendered, %lld compared with the live mix, %lld differ (first at "
        "%lld)\n",
        t + 1, static_cast<long long>(frames), static_cast<long long>(live),
        static_cast<long long>(differ), static_cast<long long>(first));
  }
  std::printf("live takes rendered exactly: %d of %zu\n", exact, files.size());
  landings.reset();
  keeper.reset();
  fs::remove_all(scratch);
  return 0;
}
