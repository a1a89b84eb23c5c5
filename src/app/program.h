// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

#include "app.h"
#include "file_types.h"
#include "handlers.h"
#include "menubar1.h"
#include "platform/toolkit/platform.h"
#include "platform/toolkit/worker.h"
#include "window1.h"

namespace app {

// Start-up in its fixed order, and the objects it makes: the application, the shared menu bar,
// the file-type list and the one window.
class Program {
 public:
  Program(toolkit::Platform& platform, toolkit::Scheduler& scheduler,
          toolkit::FailureReporter& reporter, const HandlerTable& handlers);
  ~Program();

  // Runs start-up and then the event loop; a failing start-up step ends the program with its
  // report and a non-zero status.
  int _Main();

  void _EarlyStartup();
  void _InitFileTypes();
  void _NewAppInstance();
  void _ApplicationAddMenuHandlers();
  void _LateStartup();
  void _MakeDefaultView();

  // The one window, made on the first request.
  Window1& DefaultWindow();
  // The one menu bar, made and filled on the first request.
  MenuBar1& SharedMenuBar();
  App& Application();
  const std::vector<FileType>& ProjectFileTypes() const { return fileTypes_; }

 private:
  toolkit::Platform& platform_;
  toolkit::Scheduler& scheduler_;
  toolkit::FailureReporter& reporter_;
  const HandlerTable& handlers_;
  std::vector<FileType> fileTypes_;
  std::unique_ptr<MenuBar1> menuBar_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Window1> window_;
  bool lateStartupFailed_ = false;
};

}  // namespace app
