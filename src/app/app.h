// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

#include "platform/toolkit/menu.h"
#include "platform/toolkit/platform.h"

namespace app {

// The application object: no state of its own beyond what the toolkit keeps for it.
class App : public toolkit::Application {
 public:
  App(toolkit::FailureReporter& reporter, toolkit::Platform& platform)
      : toolkit::Application(reporter), platform_(platform) {}

  // The About menu handler: shows the About text in a modal box. The index is not used.
  bool _about_Action(int index);
  void Constructor() {}
  // Like the window, the application handles no toolkit event of its own.
  static bool IsEventImplemented(std::string_view /*eventName*/) { return false; }

 private:
  toolkit::Platform& platform_;
};

}  // namespace app
