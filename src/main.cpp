// SPDX-License-Identifier: GPL-3.0-or-later
// Ostinova 3: the performer's window over the piece's sound bank.

#include <iostream>
#include <string>

#include "app/input_map.h"
#include "app/program.h"
#include "platform/audio/engine.h"
#include "platform/audio/resources_folder.h"
#include "platform/midi/listener.h"
#include "performance/performance.h"
#include "platform/qt/qt_platform.h"
#include "sound/engine_source.h"
#include "sound/sound_bank.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"
#include "platform/toolkit/worker.h"

int main(int argc, char** argv) {
  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  // Before the engine, so it outlives the audio thread that tells it a sound has ended.
  toolkit::Scheduler scheduler(clock, reporter);

  // The device opens before anything else, so its first slow callbacks never meet a press.
  audio::EngineOptions options;
  options.notice = [](const std::string& line) { std::cerr << "ostinova3: audio: " << line << std::endl; };
  options.ended = [&scheduler] { scheduler.NoticeFromAnyThread(); };
  audio::Engine engine(options);

  qtview::QtPlatform platform(argc, argv);
  platform.PlayFromKeys(app::ControlForKey);
  sound::EngineSource source(engine, audio::ExecutablePath());
  sound::SoundBank bank(source);
  performance::Performance performance(bank, clock);
  const app::HandlerTable handlers = performance.Handlers();
  app::Program program(platform, scheduler, reporter, handlers);
  // Declared after the platform so it stops first; its MIDI threads never touch the window.
  midi::Listener midiIn(midi::SystemPorts("Ostinova 3"), [&platform](int note) {
    if (const auto control = app::ControlForNote(note); !control.empty()) {
      platform.PressSoon(std::string(control));
    }
  });
  return program._Main();
}
