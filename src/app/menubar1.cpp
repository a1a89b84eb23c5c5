// SPDX-License-Identifier: GPL-3.0-or-later
#include "menubar1.h"

#include <memory>

namespace app {

namespace {

// The menu and its item read the same and are told apart by their index.
std::unique_ptr<toolkit::MenuItem> AboutEntry(int index) {
  auto entry = std::make_unique<toolkit::MenuItem>();
  entry->name = "about";
  entry->autoEnable = true;
  entry->index = index;
  entry->text = "About Ostinova 3";
  entry->visible = true;
  entry->shortcut.clear();
  return entry;
}

}  // namespace

void MenuBar1::Untitled0() {
  Append(AboutEntry(2));
  auto item = AboutEntry(1);
  toolkit::MenuItem* about = Child("about");
  if (about == nullptr) throw toolkit::NilObjectFailure("the about menu is missing", {"about", {}, {}});
  about->Append(std::move(item));
}

}  // namespace app
