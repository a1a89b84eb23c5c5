// SPDX-License-Identifier: GPL-3.0-or-later
#include "menu.h"

namespace toolkit {

// Looks only at direct children and returns the first match in append order.
MenuItem* MenuItem::Child(std::string_view childName) const {
  for (const auto& child : children_) {
    if (child->name == childName) return child.get();
  }
  return nullptr;
}

// Searches depth-first: each child is tested, then its own subtree, before the next sibling. A
// match needs both the name and the index, and this item itself is never tested.
MenuItem* MenuItem::Find(std::string_view entryName, int entryIndex) const {
  for (const auto& child : children_) {
    if (child->name == entryName && child->index == entryIndex) return child.get();
    if (MenuItem* found = child->Find(entryName, entryIndex)) return found;
  }
  return nullptr;
}

// Binding a name again replaces the earlier handler.
void Application::AddMenuHandler(std::string entryName, MenuHandler handler) {
  handlers_.insert_or_assign(std::move(entryName), std::move(handler));
}

bool Application::HasMenuHandler(std::string_view entryName) const {
  return handlers_.find(entryName) != handlers_.end();
}

// The handler gets the entry's index and is reported as "_<name>_Action". If it throws, `answer`
// stays false.
bool Application::Choose(const MenuItem& entry) {
  auto it = handlers_.find(entry.name);
  if (it == handlers_.end()) return false;
  bool answer = false;
  Guard(reporter_, "_" + entry.name + "_Action", [&] { answer = it->second(entry.index); });
  return answer;
}

}  // namespace toolkit
