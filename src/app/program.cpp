// SPDX-License-Identifier: GPL-3.0-or-later
#include "program.h"

namespace app {

// Keeps references to the platform, scheduler, reporter and handler table, so each of them has to
// outlive the program and every object it makes.
Program::Program(toolkit::Platform& platform, toolkit::Scheduler& scheduler,
                 toolkit::FailureReporter& reporter, const HandlerTable& handlers)
    : platform_(platform), scheduler_(scheduler), reporter_(reporter), handlers_(handlers) {}

// The window goes first: its workers and controls refer to the menu bar and the scheduler.
Program::~Program() { window_.reset(); }

// A failure in early start-up returns 1 before the event loop runs; late start-up runs from inside
// the loop, so its failure can only quit the loop.
int Program::_Main() {
  const bool started = toolkit::Guard(reporter_, "_Main", [&] {
    _EarlyStartup();
    platform_.AtLateStartup([this] {
      if (!toolkit::Guard(reporter_, "_LateStartup", [&] { _LateStartup(); })) {
        // The flag makes the result 1 whatever status RunEventLoop hands back after the Quit.
        lateStartupFailed_ = true;
        platform_.Quit(1);
      }
    });
  });
  if (!started) return 1;
  const int status = platform_.RunEventLoop();
  return lateStartupFailed_ ? 1 : status;
}

// Order matters: the application object has to exist before its menu handler is added, and the
// toolkit is set up before any of them.
void Program::_EarlyStartup() {
  platform_.UseSystemDarkAppearance();
  platform_.InitializeToolkit();
  _InitFileTypes();
  _NewAppInstance();
  _ApplicationAddMenuHandlers();
}

void Program::_InitFileTypes() { FileTypes{}._Initialize(fileTypes_); }

void Program::_NewAppInstance() {
  app_ = std::make_unique<App>(reporter_, platform_);
  app_->Constructor();
  app_->version = {1, 0, 0, 3, 0};
  // This first call to SharedMenuBar makes and fills the menu bar, so the window made later
  // receives the same object.
  app_->SetMenuBar(&SharedMenuBar());
  platform_.SetApplication(*app_);
}

void Program::_ApplicationAddMenuHandlers() {
  App* application = app_.get();
  // The index passed to the handler goes unchanged to _about_Action.
  application->AddMenuHandler("about", [application](int index) {
    return application->_about_Action(index);
  });
}

void Program::_LateStartup() { _MakeDefaultView(); }

void Program::_MakeDefaultView() {
  Window1& window = DefaultWindow();
  // The first call builds the window and all its controls; Layout sets visible to true, so it is
  // shown.
  if (window.properties.visible) platform_.ShowWindow(window);
}

Window1& Program::DefaultWindow() {
  if (!window_) {
    window_ = std::make_unique<Window1>(scheduler_, reporter_, handlers_, &SharedMenuBar());
  }
  return *window_;
}

MenuBar1& Program::SharedMenuBar() {
  if (!menuBar_) menuBar_ = std::make_unique<MenuBar1>();
  return *menuBar_;
}

App& Program::Application() {
  // Throws if called before _NewAppInstance has run.
  if (!app_) throw toolkit::NilObjectFailure("the application object does not exist yet");
  return *app_;
}

}  // namespace app
