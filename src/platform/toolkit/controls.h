// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace toolkit {

class Window;
class RadioGroup;

enum class ControlKind { PushButton, RadioButton, Worker };

const char* KindName(ControlKind kind);

struct Font {
  std::string name = "System";  // the toolkit's standard interface font
  int size = 0;                 // 0: the toolkit's standard size
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// A named object that the window owns and finds by name.
class Control {
 public:
  Control(std::string name, ControlKind kind) : name_(std::move(name)), kind_(kind) {}
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& Name() const { return name_; }
  ControlKind Kind() const { return kind_; }
  Window* Owner() const { return owner_; }

 protected:
  void Changed();
  void Assigned(const char* property, bool value);

 private:
  friend class Window;
  std::string name_;
  ControlKind kind_;
  Window* owner_ = nullptr;
};

// What a push button and a radio button share: a place on the window and a caption.
class VisibleControl : public Control {
 public:
  using Control::Control;

  std::string caption;
  int left = 0, top = 0, width = 0, height = 0;
  Font font;
  int tabIndex = 0;
  bool visible = true;
  bool tabStop = true;
  std::string tooltip;
  // Declared properties of the window's controls, kept as the window sets them; no view reads them.
  bool transparent = false;
  bool allowAutoDeactivate = true;
  bool lockLeft = false, lockTop = false, lockRight = false, lockBottom = false;

  bool Enabled() const { return enabled_; }
  void Enabled(bool value);

 private:
  bool enabled_ = true;
};

class PushButton final : public VisibleControl {
 public:
  using Action = std::function<void(PushButton&)>;
  explicit PushButton(std::string name) : VisibleControl(std::move(name), ControlKind::PushButton) {}

  bool isDefault = false;
  // Declared by the window for each button and kept as set; no view reads them.
  bool cancel = false;
  int macButtonStyle = 0;

  void BindAction(Action action) { action_ = std::move(action); }
  bool HasAction() const { return static_cast<bool>(action_); }

 private:
  friend class Window;
  Action action_;
};

class RadioButton final : public VisibleControl {
 public:
  explicit RadioButton(std::string name) : VisibleControl(std::move(name), ControlKind::RadioButton) {}

  bool Value() const { return value_; }
  // Selecting one button of a group clears the others.
  void Value(bool selected);
  void Group(RadioGroup* group);
  // The view groups its widgets as the model does.
  RadioGroup* Group() const { return group_; }

 private:
  friend class RadioGroup;
  void SetQuietly(bool selected);
  bool value_ = false;
  RadioGroup* group_ = nullptr;
};

// An exclusive group of radio buttons.
class RadioGroup {
 public:
  void Add(RadioButton& button) { members_.push_back(&button); }
  void Selected(RadioButton& chosen);
  const std::vector<RadioButton*>& Members() const { return members_; }

 private:
  std::vector<RadioButton*> members_;
};

}  // namespace toolkit
