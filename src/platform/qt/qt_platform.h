// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "key_player.h"
#include "press_mailbox.h"
#include "platform/toolkit/platform.h"
#include "window_view.h"

class QMenuBar;

namespace qtview {

// The desktop toolkit behind toolkit::Platform: owns the QApplication and the real windows.
// Every window it shows must outlive it, or RunEventLoop must have returned (which lets go of
// the windows' models).
class QtPlatform final : public toolkit::Platform {
 public:
  // `argc` and `argv` must outlive the platform, as QApplication requires.
  QtPlatform(int& argc, char** argv);
  ~QtPlatform() override;
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  void UseSystemDarkAppearance() override;
  void InitializeToolkit() override;
  void AtLateStartup(std::function<void()> step) override;
  void SetApplication(toolkit::Application& app) override;
  void ShowWindow(toolkit::Window& window) override;
  // Runs `shown` after each window is shown: what follows a window's presses (the take keeper,
  // a replay) can begin only once the window exists.
  void WhenShown(std::function<void(toolkit::Window&)> shown) { shown_ = std::move(shown); }
  void ShowMessageBox(const std::string& text) override;
  int RunEventLoop() override;
  void Quit(int status) override;

  // Lets the computer keyboard play the shown window's push buttons (KeyPlayer).
  void PlayFromKeys(KeyLookup lookup);
  // What the windows shown from now on need to draw the music over their controls.
  void DrawMarks(MarksGuide guide) { marksGuide_ = std::move(guide); }
  // Presses a push button of the shown window from any thread, soon, on the main thread, as a
  // click would; dropped while no window is shown.
  void PressSoon(std::string name) { mailbox_.Post(std::move(name)); }
  // Told on the main thread of every press that reaches a shown window (click, key, controller,
  // or WindowView::Press), before it reaches its handler.
  void WatchPresses(std::function<void(const std::string&)> watcher);

  QApplication& QtApp();
  // The view of the most recently shown window, or nullptr.
  WindowView* View() const { return views_.empty() ? nullptr : views_.back().get(); }

 private:
  std::function<void(toolkit::Window&)> shown_;
  toolkit::Application* app_ = nullptr;
  int& argc_;
  char** argv_;
  bool followDark_ = false;
  bool looping_ = false;
  // A quit asked for before the loop runs makes RunEventLoop return at once.
  std::optional<int> quitStatus_;
  std::unique_ptr<QApplication> qt_;
  // The application's own menu bar, shown where the desktop has one without a window.
  std::unique_ptr<QMenuBar> appMenuBar_;
  std::vector<std::unique_ptr<WindowView>> views_;
  MarksGuide marksGuide_;
  KeyLookup keyLookup_;
  std::unique_ptr<KeyPlayer> keyPlayer_;
  PressMailbox mailbox_;
  std::function<void(const std::string&)> pressWatcher_;
};

}  // namespace qtview
