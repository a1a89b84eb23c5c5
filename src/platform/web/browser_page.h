// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The browser behind the web platform: the page's document, its timers, the worklet's port and
// the browser's own fetching and decoding of the sound files. Thin calls into the page's script
// (web/ostinova-page.js); everything that decides lives in plain C++ beside it.

#include <string>

#include "command_path.h"
#include "page.h"
#include "scheduler_pump.h"

namespace web {

class BrowserPage final : public Page {
 public:
  void ShowWindow(const std::string& title, int width, int height) override;
  void AddControl(const toolkit::VisibleControl& control, bool radio,
                  const std::string& group) override;
  void SetEnabled(const std::string& name, bool enabled) override;
  void SetValue(const std::string& name, bool selected) override;
  void AddMenuEntry(const std::string& name, const std::string& text) override;
  void ShowDialog(const std::string& text) override;
  void ShowAlert(const std::string& line) override;
  void DrawMarks(const std::string& marks, bool moving) override;
};

// The page's timers, for the scheduler pump.
SchedulerPump::Timers BrowserTimers();
// Posts a turn to the worklet; never waits.
void PostTurn(const Batch& batch);
// Fetches and decodes a sound file by its exact name in the page's sounds folder, and hands
// its samples to the worklet's voice; the page tells back through ostinova_sound_loaded or
// ostinova_sound_failed.
void FetchSound(int voice, const std::string& fileName);
// Fetches and decodes a file ahead of its first use, after the ones asked for before it.
void PrefetchSound(const std::string& fileName);
// Hands the take's whole text so far to the page's store.
void SaveTake(const std::string& name, const std::string& text);

}  // namespace web
