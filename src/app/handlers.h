// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/toolkit/controls.h"
#include "platform/toolkit/worker.h"

namespace app {

class Window1;

// The window's event handlers by name ("play_Action", "Thread7_Run", ...). The window binds each
// control to the handler named after it while it creates the control.
struct HandlerTable {
  using Action = std::function<void(Window1&, toolkit::PushButton&)>;
  using Run = std::function<toolkit::Task(Window1&, toolkit::Worker&)>;
  using Update =
      std::function<void(Window1&, toolkit::Worker&, const toolkit::Worker::Messages*)>;

  std::map<std::string, Action, std::less<>> actions;
  std::map<std::string, Run, std::less<>> runs;
  std::map<std::string, Update, std::less<>> updates;
};

}  // namespace app
