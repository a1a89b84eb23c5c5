// SPDX-License-Identifier: GPL-3.0-or-later
// Time from a key event or a MIDI note-on reaching the program to the first sample of the sound
// it starts, through the real window, handlers, sound bank and engine. Prints; asserts nothing.
//
//   input_latency_bench [--device] [--trials N]
//
// The events come from a thread of their own while the Qt event loop waits, as the system's
// input and RtMidi's thread deliver them. The sounds are constant levels written here, so the
// first non-zero frame out of the mixer is the first frame of the sound.

#include <sndfile.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/input_map.h"
#include "app/program.h"
#include "platform/audio/engine.h"
#include "platform/midi/listener.h"
#include "performance/performance.h"
#include "platform/qt/qt_platform.h"
#include "sound/sound_bank.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"
#include "platform/toolkit/worker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t Now() {
  return Clock::now().time_since_epoch().count();
}
double Ms(int64_t ns) {
  return double(ns) / 1e6;
}

// The first non-silent frame out of the mixer after arming: when its block was mixed, and where.
struct FirstSound {
  std::atomic<bool> armed{false};
  std::atomic<int64_t> at{0};
  std::atomic<int> offset{0};
  void Arm() {
    at.store(0);
    armed.store(true);
  }
  void Tap(const float* frames, int count) {
    if (!armed.load(std::memory_order_relaxed)) return;
    for (int i = 0; i < count; ++i) {
      if (frames[2 * i] != 0.0f || frames[2 * i + 1] != 0.0f) {
        offset.store(i);
        at.store(Now());
        armed.store(false);
        return;
      }
    }
  }
  bool Wait(int64_t& when, int& frame) const {
    for (int i = 0; i < 5000 && at.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    when = at.load();
    frame = offset.load();
    return when != 0;
  }
};

// Remembers when the handler asked the engine to play, to split the figure in two.
class TimedSound final : public audio::Sound {
 public:
  TimedSound(std::shared_ptr<audio::Sound> s, std::atomic<int64_t>& played)
      : s_(std::move(s)), played_(played) {}
  void Volume(int v) override { s_->Volume(v); }
  int Volume() const override { return s_->Volume(); }
  void Play() override {
    played_.store(Now());
    s_->Play();
  }
  void PlayLooping() override {
    played_.store(Now());
    s_->PlayLooping();
  }
  void Stop() override { s_->Stop(); }
  bool IsPlaying() const override { return s_->IsPlaying(); }

 private:
  std::shared_ptr<audio::Sound> s_;
  std::atomic<int64_t>& played_;
};

class BenchSource final : public sound::SoundSource {
 public:
  BenchSource(audio::Engine& engine, fs::path folder, std::atomic<int64_t>& played)
      : engine_(engine), folder_(std::move(folder)), played_(played) {}
  std::optional<fs::path> ResourcesFolder() override { return folder_; }
  std::shared_ptr<audio::Sound> Open(const fs::path& file) override {
    return std::make_shared<TimedSound>(engine_.Open(file), played_);
  }

 private:
  audio::Engine& engine_;
  fs::path folder_;
  std::atomic<int64_t>& played_;
};

void WriteLevel(const fs::path& file, double seconds,
                int format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16) {
  SF_INFO info{0, 44100, 2, format, 0, 0};
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  const auto frames = static_cast<sf_count_t>(seconds * 44100);
  std::vector<float> level(2 * frames, 0.25f);
  sf_writef_float(f, level.data(), frames);
  sf_close(f);
}

// A MIDI system with one controller, whose messages the bench sends from its own thread.
struct OnePort final : midi::Ports {
  midi::MessageHandler* handler;
  explicit OnePort(midi::MessageHandler* h) : handler(h) {}
  std::vector<std::string> Names() override { return {"bench pads"}; }
  std::unique_ptr<midi::Input> Open(const std::string&, midi::MessageHandler h) override {
    *handler = std::move(h);
    return std::make_unique<midi::Input>();
  }
};

struct Figures {
  std::vector<double> toPlay, toSample;
};

void Print(const char* what, Figures f) {
  if (f.toSample.empty()) {
    std::printf("  %-34s no sound came out\n", what);
    return;
  }
  auto stat = [](std::vector<double>& v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
  };
  std::printf("  %-34s %3zu: to the handler's play  median %6.3f ms, worst %6.3f ms\n", what,
              f.toPlay.size(), stat(f.toPlay, 0.5), stat(f.toPlay, 1.0));
  std::printf(
      "  %-34s      to the first sample   median %6.2f ms (%4.0f frames), 90th %6.2f ms, "
      "worst %6.2f ms\n",
      "", stat(f.toSample, 0.5), stat(f.toSample, 0.5) * 44.1, stat(f.toSample, 0.9),
      stat(f.toSample, 1.0));
}

struct Options {
  bool device = false;
  int trials = 60;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--device") == 0) options.device = true;
    if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc) {
      options.trials = std::atoi(argv[++i]);
    }
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  return options;
}

// Stop stops every item, so every file must be there.
void WriteEveryItem(const fs::path& folder) {
  fs::create_directories(folder);
  for (std::size_t i = 0; i < sound::kItemCount; ++i) {
    const std::string name = sound::NameOf(static_cast<sound::Item>(i)).fileName;
    if (name.ends_with(".mp3")) {
      WriteLevel(folder / name, 1.0, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    } else {
      WriteLevel(folder / name, name == "3.aif" ? 0.5 : 2.0);
    }
  }
}

// The program as main.cpp builds it, on the bench's sounds and engine, started and showing
// its window with "no text" chosen.
struct Instrument {
  Instrument(int& argc, char** argv, audio::Engine& engine, const fs::path& folder,
             std::atomic<int64_t>& played)
      : platform(argc, argv), source(engine, folder, played) {
    platform.PlayFromKeys(app::ControlForKey);
    program._EarlyStartup();
    program._LateStartup();
    // Key events made on the driver's thread need the keyboard device that Qt makes on first use.
    { QKeyEvent warm(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier); }
    program.DefaultWindow().Select("without_text");
  }

  qtview::QtPlatform platform;
  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  BenchSource source;
  sound::SoundBank bank{source};
  performance::Performance performance{bank, clock};
  const app::HandlerTable handlers = performance.Handlers();
  app::Program program{platform, scheduler, reporter, handlers};
};

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The performer's side, on a thread of its own: keys posted to the window and notes sent as
// the MIDI port's thread sends them, each trial timed from the send to the first sample.
class Driver {
 public:
  Driver(Instrument& instrument, midi::MessageHandler& fromMidi, FirstSound& probe,
         std::atomic<int64_t>& played)
      : instrument_(instrument),
        window_(&instrument.platform.View()->MainWindow()),
        fromMidi_(fromMidi),
        probe_(probe),
        played_(played) {}

  void Run(int trials) {
    Warm();
    const Figures start = Trials(trials, [&] { Key(Qt::Key_S, Qt::NoModifier); },
                                 [&] { Key(Qt::Key_Escape, Qt::NoModifier); });
    const Figures startMidi = Trials(trials, [&] { Note(43); }, [&] { Note(51); });
    // A cell over a pattern turned down to nothing, so its first frame is the first non-zero one.
    Key(Qt::Key_S, Qt::NoModifier);
    Pause(50);
    OnMain([&] { instrument_.bank.lefthands()->Volume(0); });
    Pause(100);
    const Figures repeat = Trials(trials, [&] { Key(Qt::Key_3, Qt::ShiftModifier); },
                                  [&] { Key(Qt::Key_3, Qt::ControlModifier); });
    // A once press plays from the cell's worker on its first pass; the lock-out sets the pace.
    Figures once;
    for (int i = 0; i < std::max(1, trials / 6); ++i) {
      Measure(once, [&] { Key(Qt::Key_3, Qt::NoModifier); });
      Pause(1300);
    }
    Key(Qt::Key_Escape, Qt::NoModifier);
    Pause(100);

    Print("key S (start)", start);
    Print("MIDI note 43 (start)", startMidi);
    Print("key Shift+3 (3 repeat)", repeat);
    Print("key 3 (3, through its worker)", once);
    OnMain([&] { instrument_.platform.Quit(0); });
  }

 private:
  // The first use of each file is measured by the audio benchmarks; these figures are warm.
  void Warm() {
    Pause(300);
    Key(Qt::Key_S, Qt::NoModifier);
    Pause(200);
    Key(Qt::Key_3, Qt::ShiftModifier);
    Pause(200);
    Key(Qt::Key_Escape, Qt::NoModifier);
    Pause(300);
  }

  // Each trial times `play`; `undo` then leaves the program ready for the next one.
  Figures Trials(int count, const std::function<void()>& play, const std::function<void()>& undo) {
    Figures f;
    for (int i = 0; i < count; ++i) {
      Measure(f, play);
      Pause(30);
      undo();
      Pause(80);
    }
    return f;
  }

  void Measure(Figures& f, const std::function<void()>& send) {
    Pause(10 + std::rand() % 20);
    probe_.Arm();
    played_.store(0);
    const int64_t t0 = Now();
    send();
    int64_t when = 0;
    int frame = 0;
    if (!probe_.Wait(when, frame)) return;
    f.toPlay.push_back(Ms(played_.load() - t0));
    f.toSample.push_back(Ms(when - t0) + frame / 44.1);
  }

  void Key(int k, Qt::KeyboardModifiers mods) {
    QCoreApplication::postEvent(window_, new QKeyEvent(QEvent::KeyPress, k, mods));
    QCoreApplication::postEvent(window_, new QKeyEvent(QEvent::KeyRelease, k, mods));
  }
  void Note(int n) {
    const unsigned char on[3] = {0x90, static_cast<unsigned char>(n), 100};
    fromMidi_(on, 3);
  }
  static void OnMain(std::function<void()> f) {
    QMetaObject::invokeMethod(qApp, std::move(f), Qt::BlockingQueuedConnection);
  }

  Instrument& instrument_;
  QWidget* window_;
  midi::MessageHandler& fromMidi_;
  FirstSound& probe_;
  std::atomic<int64_t>& played_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options opts = ParseOptions(argc, argv);
  const fs::path folder = fs::temp_directory_path() / "ostinova-input-bench";
  WriteEveryItem(folder);

  FirstSound probe;
  audio::EngineOptions options;
  options.output =
      opts.device ? audio::EngineOptions::Output::Device : audio::EngineOptions::Output::Silent;
  options.notice = [](const std::string& line) { std::printf("  (engine: %s)\n", line.c_str()); };
  options.tap = [&probe](const float* frames, int count) { probe.Tap(frames, count); };
  audio::Engine engine(options);

  std::atomic<int64_t> played{0};
  Instrument instrument(argc, argv, engine, folder, played);

  midi::MessageHandler fromMidi;
  midi::Listener listener(
      std::make_unique<OnePort>(&fromMidi),
      [&instrument](int note) {
        if (const auto c = app::ControlForNote(note); !c.empty())
          instrument.platform.PressSoon(std::string(c));
      },
      std::chrono::milliseconds(0));
  listener.Rescan();

  std::printf("input-to-first-sample latency (%s output, buffer %d frames, %s)\n",
              engine.OutputName().c_str(), options.bufferFrames,
              qPrintable(QGuiApplication::platformName()));

  Driver driver(instrument, fromMidi, probe, played);
  std::thread thread([&driver, trials = opts.trials] { driver.Run(trials); });
  const int status = instrument.platform.RunEventLoop();
  thread.join();
  fs::remove_all(folder);
  return status;
}
