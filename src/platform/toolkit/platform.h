// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace toolkit {

class Window;
class Application;

// The services of the desktop toolkit that start-up and the handlers ask for. The Qt view
// provides them; headless tests provide a recording stand-in.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual void UseSystemDarkAppearance() = 0;
  virtual void InitializeToolkit() = 0;
  // Runs `step` once the toolkit's own initialisation is complete.
  virtual void AtLateStartup(std::function<void()> step) = 0;
  virtual void SetApplication(Application& app) = 0;
  virtual void ShowWindow(Window& window) = 0;
  // Modal: returns when the performer has dismissed the box.
  virtual void ShowMessageBox(const std::string& text) = 0;
  virtual int RunEventLoop() = 0;
  // Leaves the event loop; RunEventLoop then returns `status`.
  virtual void Quit(int status) = 0;
};

}  // namespace toolkit
