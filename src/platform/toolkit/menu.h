// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace toolkit {

// A menu or a menu item: a top-level entry of a menu bar is a menu, its children are items.
class MenuItem {
 public:
  virtual ~MenuItem() = default;

  std::string name;
  std::string text;
  int index = 0;
  bool autoEnable = true;
  bool visible = true;
  std::string shortcut;

  void Append(std::unique_ptr<MenuItem> child) { children_.push_back(std::move(child)); }
  // The first direct child with that name, or nullptr.
  MenuItem* Child(std::string_view childName) const;
  // The entry anywhere below with that name and index, or nullptr.
  MenuItem* Find(std::string_view entryName, int entryIndex) const;
  const std::vector<std::unique_ptr<MenuItem>>& Children() const { return children_; }

 private:
  std::vector<std::unique_ptr<MenuItem>> children_;
};

class MenuBar : public MenuItem {};

// The application object's toolkit side: its menu bar and the menu handlers bound by entry name.
class Application {
 public:
  using MenuHandler = std::function<bool(int)>;

  explicit Application(FailureReporter& reporter) : reporter_(reporter) {}
  virtual ~Application() = default;

  struct VersionData {
    int major = 0, minor = 0, bug = 0;
    int stageCode = 0;
    int nonReleaseVersion = 0;
  };
  VersionData version;

  MenuBar* MenuBarOf() const { return menuBar_; }
  void SetMenuBar(MenuBar* menuBar) { menuBar_ = menuBar; }

  void AddMenuHandler(std::string entryName, MenuHandler handler);
  bool HasMenuHandler(std::string_view entryName) const;
  // The performer chose an entry: its bound handler runs behind the failure boundary.
  // Returns the handler's answer, or false when none is bound or it failed.
  bool Choose(const MenuItem& entry);

 private:
  FailureReporter& reporter_;
  MenuBar* menuBar_ = nullptr;
  std::map<std::string, MenuHandler, std::less<>> handlers_;
};

}  // namespace toolkit
