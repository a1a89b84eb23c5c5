// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/toolkit/menu.h"

namespace app {

// The one menu bar, shared by the application and the window.
class MenuBar1 : public toolkit::MenuBar {
 public:
  MenuBar1() { Untitled0(); }
  void Untitled0();
};

}  // namespace app
