// SPDX-License-Identifier: GPL-3.0-or-later
// Ostinova 3: the performer's window over the piece's sound bank; or, with --render, a kept
// performance turned into a sound file with no window at all.

#include <QTimer>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/input_map.h"
#include "app/program.h"
#include "capture/command_line.h"
#include "capture/press_log.h"
#include "capture/recorder.h"
#include "capture/render.h"
#include "capture/replay.h"
#include "capture/take_keeper.h"
#include "performance/performance.h"
#include "platform/audio/engine.h"
#include "platform/audio/resources_folder.h"
#include "platform/midi/listener.h"
#include "platform/qt/qt_platform.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"
#include "platform/toolkit/worker.h"
#include "sound/engine_source.h"
#include "sound/sound_bank.h"

namespace {

void Notice(const std::string& line) {
  std::cerr << "ostinova3: " << line << std::endl;
}

// Tells apart the performer's presses from a replay's, which come through the same path.
class PerformerPresses final : public toolkit::WindowObserver {
 public:
  explicit PerformerPresses(std::function<void()> pressed) : pressed_(std::move(pressed)) {}
  void ControlChanged(const toolkit::Control&) override {}
  void Pressing(const toolkit::Control&) override {
    if (!replaying && pressed_) pressed_();
  }
  bool replaying = false;

 private:
  std::function<void()> pressed_;
};

}  // namespace

namespace {

// The view reads where a sound is without ever opening one: a sound not yet used has no play head.
std::function<qtview::PlayHead()> PlayHeadOf(const sound::SoundBank& bank, sound::Item item,
                                             int rate) {
  return [&bank, item, rate] {
    qtview::PlayHead head;
    head.rate = rate;
    if (const audio::Sound* sound = bank.IfLoaded(item)) {
      head.playing = sound->IsPlaying();
      head.frame = sound->PlayPosition();
      head.length = sound->Length();
    }
    return head;
  };
}

qtview::MarksGuide MarksOf(const sound::SoundBank& bank, int rate) {
  qtview::MarksGuide guide;
  for (const performance::Cell& cell : performance::Cells()) {
    const std::string n = std::to_string(cell.number);
    guide.cells.push_back({"Thread" + n, "part" + n, "loop" + n, "stop" + n});
  }
  guide.textWorker = "Thread15";
  guide.startButton = "play";
  guide.textStatusOn = "stop";
  guide.pattern = PlayHeadOf(bank, sound::Item::lefthands, rate);
  guide.recording = PlayHeadOf(bank, sound::Item::ostinova_3_with_text, rate);
  return guide;
}

}  // namespace

int main(int argc, char** argv) {
  const capture::CommandLine command =
      capture::ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (command.mode) {
    case capture::CommandLine::Mode::Help:
      std::cout << capture::UsageText();
      return 0;
    case capture::CommandLine::Mode::Version:
      std::cout << capture::VersionText();
      return 0;
    case capture::CommandLine::Mode::Usage:
      std::cerr << "ostinova3: " << command.error << "\n" << capture::UsageText();
      return 2;
    case capture::CommandLine::Mode::Render: {
      // No window, no display, no sound device: the offline engine alone.
      capture::RenderSettings settings;
      settings.executable = audio::ExecutablePath();
      settings.report = [](const std::string& line) { std::cerr << line << std::endl; };
      return capture::RunRender(command.renderLog, command.renderOut, settings, std::cerr);
    }
    case capture::CommandLine::Mode::Play:
      break;
  }

  // A log that cannot be replayed is refused before any window opens.
  std::optional<capture::PressLog> replayLog;
  if (command.replay) {
    try {
      replayLog = capture::ReadPressLog(*command.replay);
    } catch (const capture::LogError& e) {
      Notice(e.what());
      return 1;
    }
  }

  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  // Before the engine, so it outlives the audio thread that tells it a sound has ended.
  toolkit::Scheduler scheduler(clock, reporter);

  audio::EngineOptions options;
  options.notice = [](const std::string& line) { Notice("audio: " + line); };
  options.ended = [&scheduler] { scheduler.NoticeFromAnyThread(); };
  // Made before the engine, whose audio thread hands it every block through the tap. A file
  // that cannot be made is refused now, before a take is played that could not be kept.
  std::unique_ptr<capture::Recorder> recorder;
  if (command.record) {
    try {
      recorder = std::make_unique<capture::Recorder>(*command.record, 44100,
                                                     [](const std::string& line) { Notice(line); });
    } catch (const capture::RecorderError& e) {
      Notice(e.what());
      return 1;
    }
    options.tap = [r = recorder.get()](const float* frames, int count) { r->Tap(frames, count); };
  }
  // The device opens before anything else, so its first slow callbacks never meet a press.
  audio::Engine engine(options);

  // Qt sees the program's name and its own options only.
  std::vector<std::string> qtArguments{argc > 0 ? argv[0] : "ostinova3"};
  qtArguments.insert(qtArguments.end(), command.toolkitArguments.begin(),
                     command.toolkitArguments.end());
  std::vector<char*> qtArgv;
  for (std::string& argument : qtArguments) qtArgv.push_back(argument.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArguments.size());

  qtview::QtPlatform platform(qtArgc, qtArgv.data());
  platform.PlayFromKeys(app::ControlForKey);
  sound::EngineSource source(engine, audio::ExecutablePath());
  sound::SoundBank bank(source);
  performance::Performance performance(bank, clock);
  platform.DrawMarks(MarksOf(bank, engine.SampleRate()));
  const app::HandlerTable handlers = performance.Handlers();

  std::unique_ptr<capture::TakeKeeper> keeper;
  std::unique_ptr<QTimer> landings;
  std::unique_ptr<capture::Replay> replay;
  PerformerPresses performer([&] {
    if (replay && replay->Running()) replay->PerformerPressed();
    if (keeper) keeper->PerformerTookOver();
  });
  platform.WhenShown([&](toolkit::Window& window) {
    capture::TakeKeeper::Options keep;
    keep.folder = capture::TakesFolderPath();
    keep.notice = [](const std::string& line) { Notice(line); };
    keeper = std::make_unique<capture::TakeKeeper>(engine, window, scheduler, keep);
    // A press is written once the audio thread has mixed the block it landed in.
    landings = std::make_unique<QTimer>();
    landings->setInterval(2);
    QObject::connect(landings.get(), &QTimer::timeout, [&] {
      if (!keeper->Poll()) landings->stop();
    });
    keeper->OnPending([&] {
      if (!landings->isActive()) landings->start();
    });
    // The recording runs from the first start press on.
    if (recorder) {
      keeper->OnStart([r = recorder.get(), first = true](int64_t frame) mutable {
        if (first) r->StartAt(frame);
        first = false;
      });
    }
    window.AddObserver(&performer);
    if (replayLog) {
      keeper->ReplayBegins();
      replay = std::make_unique<capture::Replay>(
          std::move(*replayLog), scheduler,
          [&window, &performer, &platform](const std::string& name) {
            const auto* control = dynamic_cast<const toolkit::VisibleControl*>(window.TryFind(name));
            if (control == nullptr || !control->Enabled()) return false;
            performer.replaying = true;
            if (name == "with_text" || name == "without_text") {
              window.Select(name);
            } else if (qtview::WindowView* view = platform.View()) {
              view->Press(name);
            }
            performer.replaying = false;
            return true;
          },
          [&engine] { return engine.Frame(); },
          [&keeper](int64_t frame) { keeper->LandNextTurnAt(frame); },
          [&engine] { return engine.Heard(); });
      replay->Begin();
    }
  });
  app::Program program(platform, scheduler, reporter, handlers);
  // Declared after the platform so it stops first; its MIDI threads never touch the window.
  midi::Listener midiIn(midi::SystemPorts("Ostinova 3"), [&platform](int note) {
    if (const auto control = app::ControlForNote(note); !control.empty()) {
      platform.PressSoon(std::string(control));
    }
  });
  const int status = program._Main();
  // The keeper observes the window, which goes with the program: it stops first.
  if (keeper) keeper->Poll();
  landings.reset();
  replay.reset();
  keeper.reset();
  return status;
}
