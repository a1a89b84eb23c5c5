// SPDX-License-Identifier: GPL-3.0-or-later
// Ostinova 3: the performer's window over the piece's sound bank; or, with --render, a kept
// performance turned into a sound file with no window at all.

#include <QPointer>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/input_map.h"
#include "app/program.h"
#include "capture/command_line.h"
#include "capture/live_capture.h"
#include "capture/render.h"
#include "ensemble/live.h"
#include "performance/performance.h"
#include "platform/audio/engine.h"
#include "platform/audio/resources_folder.h"
#include "platform/midi/listener.h"
#include "platform/qt/link_count.h"
#include "platform/qt/poll_timer.h"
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

  // A log that cannot be replayed, or a recording that cannot be made, is refused before any
  // window opens.
  std::unique_ptr<capture::LiveCapture> capture;
  try {
    capture = std::make_unique<capture::LiveCapture>(command, 44100, Notice);
  } catch (const std::exception& e) {
    Notice(e.what());
    return 1;
  }
  ensemble::Live::Options together;
  together.link = command.link;
  together.midiClock = command.midiClock;
  together.notice = Notice;
  ensemble::Live live(together);

  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  // Before the engine, so it outlives the audio thread that tells it a sound has ended.
  toolkit::Scheduler scheduler(clock, reporter);

  audio::EngineOptions options;
  options.notice = [](const std::string& line) { Notice("audio: " + line); };
  options.ended = [&scheduler] { scheduler.NoticeFromAnyThread(); };
  // The recorder and the ensemble's clock hear every block as it leaves for the device.
  options.tap = [&capture, &live](const float* frames, int count) {
    capture->Tap(frames, count);
    live.BlockLeft(count);
  };
  // The device opens before anything else, so its first slow callbacks never meet a press.
  audio::Engine engine(options);
  live.Attach(engine);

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

  qtview::PollTimer landings(2, [&capture] { return capture->Poll(); });
  QPointer<qtview::LinkCount> linkCount;
  capture->OnStart([&live](int64_t frame) { live.Started(frame); });
  platform.WhenShown([&](toolkit::Window& window) {
    auto press = [&platform](const std::string& name) {
      if (qtview::WindowView* view = platform.View()) view->Press(name);
    };
    capture->Begin(engine, window, scheduler, {press, [&landings] { landings.Kick(); }});
    ensemble::Live::Hooks hooks;
    hooks.post = qtview::PostToMain;
    hooks.press = press;
    hooks.landAt = [&capture](int64_t frame) { capture->LandAt(frame); };
    if (live.Linked() && platform.View() != nullptr) {
      linkCount = new qtview::LinkCount(*platform.View(), "play", {});
      hooks.showOthers = [&linkCount](std::size_t others, const std::string& description) {
        if (linkCount) linkCount->Show(others, QString::fromStdString(description));
      };
    }
    live.Begin(window, hooks);
  });
  app::Program program(platform, scheduler, reporter, handlers);
  // Declared after the platform so it stops first; its MIDI threads never touch the window.
  midi::Listener midiIn(midi::SystemPorts("Ostinova 3"), [&platform](int note) {
    if (const auto control = app::ControlForNote(note); !control.empty()) {
      platform.PressSoon(std::string(control));
    }
  });
  const int status = program._Main();
  live.End();
  capture->End();
  return status;
}
