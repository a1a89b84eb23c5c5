#include "menubar1.h"

#include <memory>

namespace app {

void MenuBar1::Untitled0() {
  auto menu = std::make_unique<toolkit::MenuItem>();
  menu->name = "about";
  menu->autoEnable = true;
  menu->index = 2;
  menu->text = "About Ostinova 3";
  menu->visible = true;
  menu->shortcut.clear();
  Append(std::move(menu));

  auto item = std::make_unique<toolkit::MenuItem>();
  item->name = "about";
  item->autoEnable = true;
  item->index = 1;
  item->text = "About Ostinova 3";
  item->visible = true;
  item->shortcut.clear();

  toolkit::MenuItem* about = Child("about");
  if (about == nullptr) throw toolkit::NilObjectFailure("the about menu is missing", {"about", {}, {}});
  about->Append(std::move(item));
}

}  // namespace app
