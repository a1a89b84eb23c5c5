// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_platform.h"

#include <map>

#include "platform/toolkit/clock.h"

namespace web {

// Every line the scheduler's reporter hands to this sink becomes a page alert; the sink's first
// argument is not used.
WebPlatform::WebPlatform(Page& page, toolkit::Scheduler& scheduler, SchedulerPump::Timers timers)
    : page_(page), scheduler_(scheduler), pump_(scheduler, std::move(timers)) {
  scheduler_.Reporter().AddSink(
      [this](const std::string&, const std::string& line) { page_.ShowAlert(line); });
}

WebPlatform::~WebPlatform() = default;

// The application is kept for Choose even when it has no menu bar. Only two levels are mirrored:
// each item of each top menu becomes a page entry with the item's name and text.
void WebPlatform::SetApplication(toolkit::Application& app) {
  app_ = &app;
  const toolkit::MenuBar* bar = app.MenuBarOf();
  if (bar == nullptr) return;
  for (const auto& menu : bar->Children()) {
    for (const auto& item : menu->Children()) page_.AddMenuEntry(item->name, item->text);
  }
}

void WebPlatform::ShowWindow(toolkit::Window& window) {
  window_ = &window;
  page_.ShowWindow(window.properties.title, window.properties.width, window.properties.height);
  // Page group names follow the order in which groups first appear. The first radio of a new group
  // gets "group1" (the map size is 0, plus 1). A later radio of that group makes emplace find the
  // existing entry and reuse its name. Controls that are not radios get an empty group.
  std::map<const toolkit::RadioGroup*, std::string> groups;
  for (toolkit::Control* control : window.Controls()) {
    auto* visible = dynamic_cast<toolkit::VisibleControl*>(control);
    if (visible == nullptr) continue;
    const auto* radio = dynamic_cast<toolkit::RadioButton*>(control);
    std::string group;
    if (radio != nullptr) {
      auto [it, added] =
          groups.emplace(radio->Group(), "group" + std::to_string(groups.size() + 1));
      group = it->second;
    }
    page_.AddControl(*visible, radio != nullptr, group);
    if (radio != nullptr) page_.SetValue(radio->Name(), radio->Value());
  }
  // The observer is registered only once every visible control is on the page. From then on,
  // ControlChanged mirrors enabled states and radio values.
  window.AddObserver(this);
  if (shown_) shown_(window);
  DrawMarks();
}

// A Quit made before the loop returns its status without running the late step. The step is moved
// into a local before it runs, so it can set a new late step or call Quit without destroying
// itself. The result is a status set during the step, else 0.
int WebPlatform::RunEventLoop() {
  if (quitStatus_) return *quitStatus_;
  if (lateStartup_) {
    auto step = std::move(lateStartup_);
    step();
  }
  return quitStatus_.value_or(0);
}

void WebPlatform::Press(const std::string& name) {
  if (window_ == nullptr) return;
  const toolkit::Control* control = window_->TryFind(name);
  // Unknown names, and controls that are neither radio nor push buttons, get no pass and no
  // redraw.
  if (control == nullptr) return;
  if (control->Kind() == toolkit::ControlKind::RadioButton) {
    window_->Select(name);
  } else if (control->Kind() == toolkit::ControlKind::PushButton) {
    window_->Press(name);
  } else {
    return;
  }
  // A pass due at once runs here, so the press and the pass it asked for form one turn.
  if (scheduler_.Next().now) pump_.Pass();
  DrawMarks();
}

void WebPlatform::Choose(const std::string& entry) {
  if (app_ == nullptr || app_->MenuBarOf() == nullptr) return;
  for (const auto& menu : app_->MenuBarOf()->Children()) {
    for (const auto& item : menu->Children()) {
      // Only the first item with this name is chosen; a name that matches nothing does nothing.
      if (item->name == entry) {
        app_->Choose(*item);
        return;
      }
    }
  }
}

void WebPlatform::ControlChanged(const toolkit::Control& control) {
  const auto* visible = dynamic_cast<const toolkit::VisibleControl*>(&control);
  if (visible == nullptr) return;
  page_.SetEnabled(visible->Name(), visible->Enabled());
  if (const auto* radio = dynamic_cast<const toolkit::RadioButton*>(&control)) {
    page_.SetValue(radio->Name(), radio->Value());
  }
  // While marks move, the page calls DrawMarks every frame anyway, so this redraw is skipped.
  if (!marksMoving_) DrawMarks();
}

bool WebPlatform::DrawMarks() {
  if (window_ == nullptr || marksGuide_.Empty()) return false;
  const Marks marks = ReadMarks(*window_, marksGuide_, scheduler_.TheClock().Microseconds());
  const std::string text = MarksText(marks);
  // The page asks again for as long as something moves; a still picture is drawn once.
  if (text != drawn_ || marks.moving != marksMoving_) {
    drawn_ = text;
    marksMoving_ = marks.moving;
    page_.DrawMarks(text, marks.moving);
  }
  return marks.moving;
}

}  // namespace web
