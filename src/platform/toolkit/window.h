// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controls.h"
#include "failure.h"
#include "worker.h"

namespace toolkit {

class MenuBar;

struct WindowProperties {
  std::string title;
  int width = 0, height = 0;
  int minimumWidth = 64, minimumHeight = 64;
  int maximumWidth = 32000, maximumHeight = 32000;
  bool resizeable = true;
  bool hasCloseButton = true;
  bool hasMinimizeButton = true;
  bool hasMaximizeButton = true;
  bool hasFullScreenButton = false;
  bool menuBarVisible = true;
  // The window's declared properties that no view acts on, kept as the window sets them.
  bool fullScreen = false;
  bool visible = true;
  bool hasBackgroundColor = false;
  unsigned backgroundColor = 0xFFFFFF;
  bool liveResize = false;
  bool composite = true;
  int type = 0;
  int defaultLocation = 0;
  int macProcID = 0;
};

// Told of every change of a control's Enabled or Value, so a view can mirror the model at once.
class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  virtual void ControlChanged(const Control& control) = 0;
  // Every assignment of a property, changed or not, in the order the program made them.
  virtual void PropertySet(const Control& /*control*/, std::string_view /*property*/, bool /*value*/) {}
  // Around the handler of every press and selection the window lets through, whoever made it.
  virtual void Pressing(const Control& /*control*/) {}
  virtual void Pressed(const Control& /*control*/) {}
};

// Owns the controls, registers them by name and finds them by name with a kind check.
class Window {
 public:
  Window(Scheduler& scheduler, FailureReporter& reporter);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowProperties properties;

  Scheduler& TheScheduler() { return scheduler_; }
  FailureReporter& Reporter() { return reporter_; }

  // Takes ownership; the name must not be registered yet.
  Control& Register(std::unique_ptr<Control> control);

  // Fails with NilObjectFailure when nothing has the name and TypeMismatchFailure when the
  // control is of another kind.
  template <class T>
  T& Find(std::string_view name) const {
    return static_cast<T&>(FindKind(name, KindOf<T>()));
  }
  Control* TryFind(std::string_view name) const;

  // Controls in creation order.
  const std::vector<Control*>& Controls() const { return order_; }

  // A click from the view or a test: reaches the handler only when the button is enabled.
  // Returns true when the handler ran (whether or not it failed).
  bool Press(std::string_view buttonName);
  // A click on a radio button: selects it when it is enabled.
  bool Select(std::string_view radioName);

  MenuBar* MenuBarOf() const { return menuBar_; }
  void SetMenuBar(MenuBar* menuBar) { menuBar_ = menuBar; }

  void AddObserver(WindowObserver* observer);
  void RemoveObserver(WindowObserver* observer);

  RadioGroup& NewRadioGroup();

 private:
  friend class Control;
  template <class T>
  static constexpr ControlKind KindOf();
  Control& FindKind(std::string_view name, ControlKind kind) const;
  void NotifyChanged(const Control& control);
  void NotifySet(const Control& control, std::string_view property, bool value);
  void NotifyPressing(const Control& control);
  void NotifyPressed(const Control& control);

  Scheduler& scheduler_;
  FailureReporter& reporter_;
  std::map<std::string, std::unique_ptr<Control>, std::less<>> controls_;
  std::vector<Control*> order_;
  std::vector<std::unique_ptr<RadioGroup>> groups_;
  std::vector<WindowObserver*> observers_;
  MenuBar* menuBar_ = nullptr;
};

template <>
constexpr ControlKind Window::KindOf<PushButton>() {
  return ControlKind::PushButton;
}
template <>
constexpr ControlKind Window::KindOf<RadioButton>() {
  return ControlKind::RadioButton;
}
template <>
constexpr ControlKind Window::KindOf<Worker>() {
  return ControlKind::Worker;
}

}  // namespace toolkit
