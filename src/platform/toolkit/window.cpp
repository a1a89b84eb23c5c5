// SPDX-License-Identifier: GPL-3.0-or-later
#include "window.h"

#include <algorithm>

namespace toolkit {

// The scheduler and the reporter are held by reference and must outlive the window.
Window::Window(Scheduler& scheduler, FailureReporter& reporter)
    : scheduler_(scheduler), reporter_(reporter) {}

Window::~Window() = default;

// An empty pointer throws NilObjectFailure. A taken name throws PlatformFailure naming the item,
// before anything is stored, and the control is destroyed with its unique_ptr.
Control& Window::Register(std::unique_ptr<Control> control) {
  if (!control) throw NilObjectFailure("cannot register an empty control");
  // The name is copied because `control` is moved into the map on the emplace below.
  const std::string name = control->Name();
  if (controls_.count(name) != 0) {
    throw PlatformFailure("a control named " + name + " is already registered", {name, {}, {}});
  }
  control->owner_ = this;
  Control& ref = *control;
  controls_.emplace(name, std::move(control));
  // The map owns the control through a unique_ptr, so this pointer stays valid while the window
  // lives.
  order_.push_back(&ref);
  return ref;
}

Control* Window::TryFind(std::string_view name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second.get();
}

// A missing name throws NilObjectFailure and a control of another kind throws TypeMismatchFailure;
// both carry the name as the item.
Control& Window::FindKind(std::string_view name, ControlKind kind) const {
  Control* control = TryFind(name);
  if (control == nullptr) {
    throw NilObjectFailure("no control named " + std::string(name) + " on the window",
                           {std::string(name), {}, {}});
  }
  if (control->Kind() != kind) {
    throw TypeMismatchFailure(std::string(name) + " is a " + KindName(control->Kind()) +
                                  ", not a " + KindName(kind),
                              {std::string(name), {}, {}});
  }
  return *control;
}

// Returns false, and no observer is told, when the name is missing, is not a push button, or the
// button is disabled, hidden or has no action. Otherwise the order is Pressing, the handler under
// Guard as "<name>_Action", a scheduler notice, then Pressed. A failed handler still returns true.
bool Window::Press(std::string_view buttonName) {
  Control* control = TryFind(buttonName);
  if (control == nullptr || control->Kind() != ControlKind::PushButton) return false;
  auto& button = static_cast<PushButton&>(*control);
  if (!button.Enabled() || !button.visible || !button.action_) return false;
  NotifyPressing(button);
  Guard(reporter_, button.Name() + "_Action", [&] { button.action_(button); });
  // A press may stop a sound that a worker is waiting on.
  scheduler_.Notice();
  NotifyPressed(button);
  return true;
}

// Unlike Press, selecting runs no Guard and gives no scheduler notice, so anything Value throws
// reaches the caller.
bool Window::Select(std::string_view radioName) {
  Control* control = TryFind(radioName);
  if (control == nullptr || control->Kind() != ControlKind::RadioButton) return false;
  auto& radio = static_cast<RadioButton&>(*control);
  if (!radio.Enabled() || !radio.visible) return false;
  NotifyPressing(radio);
  radio.Value(true);
  NotifyPressed(radio);
  return true;
}

// There is no duplicate check: an observer added twice is told twice.
void Window::AddObserver(WindowObserver* observer) { observers_.push_back(observer); }

// Removes every occurrence of the observer.
void Window::RemoveObserver(WindowObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Observers are told in the order they were added. The vector is iterated in place, so a callback
// must not add or remove observers.
void Window::NotifyChanged(const Control& control) {
  for (WindowObserver* o : observers_) o->ControlChanged(control);
}

void Window::NotifySet(const Control& control, std::string_view property, bool value) {
  for (WindowObserver* o : observers_) o->PropertySet(control, property, value);
}

void Window::NotifyPressing(const Control& control) {
  for (WindowObserver* o : observers_) o->Pressing(control);
}

void Window::NotifyPressed(const Control& control) {
  for (WindowObserver* o : observers_) o->Pressed(control);
}

// The window owns the groups; the returned reference stays valid because each group sits behind a
// unique_ptr.
RadioGroup& Window::NewRadioGroup() {
  groups_.push_back(std::make_unique<RadioGroup>());
  return *groups_.back();
}

}  // namespace toolkit
