// SPDX-License-Identifier: GPL-3.0-or-later
// Ostinova 3 in the browser: the same window, handlers, workers and sound bank as the desktop,
// over the page's document, its timers and an audio worklet that runs the engine's mixer.

#include <emscripten/emscripten.h>

#include <memory>
#include <string>

#include "app/input_map.h"
#include "app/program.h"
#include "performance/cells.h"
#include "performance/performance.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"
#include "platform/toolkit/worker.h"
#include "platform/web/browser_page.h"
#include "platform/web/command_path.h"
#include "platform/web/take_log.h"
#include "platform/web/web_platform.h"
#include "sound/sound_bank.h"

namespace {

constexpr const char* kSoundsFolder = "sounds";

// The bank's sounds from the worklet, each file fetched and decoded by the browser on its first
// use. A file that cannot be had is told later, once, as the desktop tells it at once.
class BrowserSource final : public sound::SoundSource {
 public:
  BrowserSource(web::WorkletSounds& sounds, toolkit::FailureReporter& reporter)
      : sounds_(sounds), reporter_(reporter) {}

  std::optional<std::filesystem::path> ResourcesFolder() override { return kSoundsFolder; }
  std::shared_ptr<audio::Sound> Open(const std::filesystem::path& file) override {
    int voice = 0;
    std::shared_ptr<audio::Sound> sound = sounds_.Open(&voice);
    const std::string name = file.filename().string();
    if (static_cast<std::size_t>(voice) >= files_.size()) files_.resize(voice + 1);
    files_[static_cast<std::size_t>(voice)] = name;
    web::FetchSound(voice, name);
    return sound;
  }

  void Failed(int voice, const std::string& reason) {
    sounds_.Failed(voice);
    if (voice < 0 || static_cast<std::size_t>(voice) >= files_.size()) return;
    const std::string& file = files_[static_cast<std::size_t>(voice)];
    std::string item;
    for (std::size_t i = 0; i < sound::kItemCount; ++i) {
      const sound::ItemName& n = sound::NameOf(static_cast<sound::Item>(i));
      if (file == n.fileName) item = n.name;
    }
    reporter_.Report("SoundBank_Load",
                     toolkit::PlatformFailure("cannot open the sound file: " + reason,
                                              {item, file, kSoundsFolder}));
  }

 private:
  web::WorkletSounds& sounds_;
  toolkit::FailureReporter& reporter_;
  std::vector<std::string> files_;
};

web::PlayHead HeadOf(const sound::SoundBank& bank, sound::Item item) {
  web::PlayHead head;
  if (const audio::Sound* sound = bank.IfLoaded(item)) {
    head.playing = sound->IsPlaying();
    head.frame = sound->PlayPosition();
    head.length = sound->Length();
  }
  return head;
}

struct WebApp {
  toolkit::SteadyClock clock;
  toolkit::FailureReporter reporter;
  toolkit::Scheduler scheduler{clock, reporter};
  web::CommandPath path{[](const web::Batch& batch) { web::PostTurn(batch); }};
  web::WorkletSounds sounds{path, [this] { scheduler.Notice(); }};
  BrowserSource source{sounds, reporter};
  sound::SoundBank bank{source};
  performance::Performance performance{bank, clock};
  app::HandlerTable handlers = performance.Handlers();
  web::BrowserPage page;
  web::WebPlatform platform{page, scheduler, web::BrowserTimers()};
  std::unique_ptr<web::TakeLog> takes;
  app::Program program{platform, scheduler, reporter, handlers};

  WebApp() {
    web::MarksGuide guide;
    for (const performance::Cell& cell : performance::Cells()) {
      const std::string n = std::to_string(cell.number);
      guide.cells.push_back({"Thread" + n, "part" + n, "loop" + n, "stop" + n});
    }
    guide.textWorker = "Thread15";
    guide.pattern = [this] { return HeadOf(bank, sound::Item::lefthands); };
    guide.recording = [this] { return HeadOf(bank, sound::Item::ostinova_3_with_text); };
    platform.DrawMarksOf(std::move(guide));
    // The pattern and the recording first: a start needs one of them at once.
    web::PrefetchSound(sound::NameOf(sound::Item::lefthands).fileName);
    web::PrefetchSound(sound::NameOf(sound::Item::ostinova_3_with_text).fileName);
    for (std::size_t i = 0; i < sound::kItemCount; ++i) {
      web::PrefetchSound(sound::NameOf(static_cast<sound::Item>(i)).fileName);
    }
    platform.WhenShown([this](toolkit::Window& window) {
      takes = std::make_unique<web::TakeLog>(path, window, scheduler, &web::SaveTake);
    });
  }
};

// Made once and kept for the page's life: the browser's event loop outlives main.
WebApp* theApp = nullptr;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void ostinova_press(const char* name) {
  theApp->platform.Press(name);
}

EMSCRIPTEN_KEEPALIVE void ostinova_choose(const char* entry) {
  theApp->platform.Choose(entry);
}

// A key by its place on a US layout ("1", "Q", "Escape"); true when it plays a control.
EMSCRIPTEN_KEEPALIVE int ostinova_key(const char* key, int shift, int command) {
  const std::string_view control = app::ControlForKey(key, shift != 0, command != 0);
  if (control.empty()) return 0;
  theApp->platform.Press(std::string(control));
  return 1;
}

EMSCRIPTEN_KEEPALIVE void ostinova_note(int note) {
  const std::string_view control = app::ControlForNote(note);
  if (!control.empty()) theApp->platform.Press(std::string(control));
}

EMSCRIPTEN_KEEPALIVE void ostinova_wake() {
  theApp->platform.Wake();
}

EMSCRIPTEN_KEEPALIVE int ostinova_draw_marks() {
  return theApp->platform.DrawMarks();
}

EMSCRIPTEN_KEEPALIVE void ostinova_landed(double turn, double frame) {
  theApp->path.Landed(static_cast<uint64_t>(turn), static_cast<int64_t>(frame));
  if (theApp->takes) theApp->takes->Poll();
}

EMSCRIPTEN_KEEPALIVE void ostinova_mixed(double frame) {
  theApp->path.Mixed(static_cast<int64_t>(frame));
}

EMSCRIPTEN_KEEPALIVE void ostinova_ended(int voice, double generation) {
  theApp->sounds.Ended(voice, static_cast<uint32_t>(generation));
}

EMSCRIPTEN_KEEPALIVE void ostinova_position(int voice, double frame) {
  theApp->sounds.Position(voice, static_cast<int64_t>(frame));
}

EMSCRIPTEN_KEEPALIVE void ostinova_sound_loaded(int voice, double frames) {
  theApp->sounds.Loaded(voice, static_cast<int64_t>(frames));
}

EMSCRIPTEN_KEEPALIVE void ostinova_sound_failed(int voice, const char* reason) {
  theApp->source.Failed(voice, reason);
}

}  // extern "C"

int main() {
  theApp = new WebApp();
  // Start-up in its fixed order; the browser's loop then carries every press.
  return theApp->program._Main();
}
