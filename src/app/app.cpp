// SPDX-License-Identifier: GPL-3.0-or-later
#include "app.h"

#include "about.h"

namespace app {

bool App::_about_Action(int /*index*/) {
  platform_.ShowMessageBox(AboutText());
  return false;
}

}  // namespace app
