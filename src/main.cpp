// SPDX-License-Identifier: GPL-3.0-or-later
// Ostinova 3: the performer's window over the piece's sound bank.

#include <functional>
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
  platform.DrawMarks(MarksOf(bank, engine.SampleRate()));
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
