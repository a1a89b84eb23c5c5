// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls.h"

#include "window.h"

namespace toolkit {

// An enum value without a case falls out of the switch to the generic name below.
const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton:
      return "push button";
    case ControlKind::RadioButton:
      return "radio button";
    case ControlKind::Worker:
      return "worker";
  }
  return "control";
}

// A control that no window owns yet changes silently.
void Control::Changed() {
  if (owner_ != nullptr) owner_->NotifyChanged(*this);
}

void Control::Assigned(const char* property, bool value) {
  if (owner_ != nullptr) owner_->NotifySet(*this, property, value);
}

// Every assignment is reported, even one that keeps the value; a change is reported only when the
// value differs.
void VisibleControl::Enabled(bool value) {
  Assigned("Enabled", value);
  if (enabled_ == value) return;
  enabled_ = value;
  Changed();
}

void RadioButton::SetQuietly(bool selected) {
  if (value_ == selected) return;
  value_ = selected;
  Changed();
}

// Selecting a grouped button goes through its group so that its siblings clear. Clearing it, or
// selecting an ungrouped one, touches this button alone.
void RadioButton::Value(bool selected) {
  Assigned("Value", selected);
  if (selected && group_ != nullptr) {
    group_->Selected(*this);
  } else {
    SetQuietly(selected);
  }
}

void RadioButton::Group(RadioGroup* group) {
  group_ = group;
  if (group_ != nullptr) group_->Add(*this);
}

// The others clear before the chosen one is set, so the group never holds two selected buttons at
// once. Each member that actually flips reports its own change.
void RadioGroup::Selected(RadioButton& chosen) {
  for (RadioButton* member : members_) {
    if (member != &chosen) member->SetQuietly(false);
  }
  chosen.SetQuietly(true);
}

}  // namespace toolkit
