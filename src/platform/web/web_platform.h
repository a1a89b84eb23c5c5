// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "marks.h"
#include "page.h"
#include "platform/toolkit/menu.h"
#include "platform/toolkit/platform.h"
#include "platform/toolkit/window.h"
#include "scheduler_pump.h"

namespace web {

// The toolkit in the browser: the window as a page, its presses from the page's events, its
// scheduler on the browser's timers, failures as an alert. The browser's event loop is already
// running, so RunEventLoop returns at once and everything after happens in event handlers.
// The window it shows keeps it as an observer: the platform must outlive the window's last change.
class WebPlatform final : public toolkit::Platform, public toolkit::WindowObserver {
 public:
  WebPlatform(Page& page, toolkit::Scheduler& scheduler, SchedulerPump::Timers timers);
  ~WebPlatform() override;

  void UseSystemDarkAppearance() override {}  // the page follows prefers-color-scheme itself
  void InitializeToolkit() override {}
  void AtLateStartup(std::function<void()> step) override { lateStartup_ = std::move(step); }
  void SetApplication(toolkit::Application& app) override;
  void ShowWindow(toolkit::Window& window) override;
  void ShowMessageBox(const std::string& text) override { page_.ShowDialog(text); }
  int RunEventLoop() override;
  void Quit(int status) override { quitStatus_ = status; }

  // Runs `shown` after the window is shown, as the desktop's platform does.
  void WhenShown(std::function<void(toolkit::Window&)> shown) { shown_ = std::move(shown); }
  void DrawMarksOf(MarksGuide guide) { marksGuide_ = std::move(guide); }

  // A click or a touch on a control of the page, a key or a note: reaches the handler only when
  // the control is enabled. The pass a press asks for runs before this returns, so the press
  // and its worker's first turn go out to the worklet together.
  void Press(const std::string& name);
  // A menu entry chosen by name.
  void Choose(const std::string& entry);
  // The page's timer fired.
  void Wake() { pump_.Wake(); }
  // Draws the marks if they changed; true while they move, so the page asks again next frame.
  bool DrawMarks();

  std::optional<int> QuitStatus() const { return quitStatus_; }
  SchedulerPump& Pump() { return pump_; }
  toolkit::Window* Shown() const { return window_; }

  void ControlChanged(const toolkit::Control& control) override;

 private:
  Page& page_;
  toolkit::Scheduler& scheduler_;
  SchedulerPump pump_;
  toolkit::Application* app_ = nullptr;
  toolkit::Window* window_ = nullptr;
  std::function<void()> lateStartup_;
  std::function<void(toolkit::Window&)> shown_;
  std::optional<int> quitStatus_;
  MarksGuide marksGuide_;
  std::string drawn_;
  bool marksMoving_ = false;
};

}  // namespace web
