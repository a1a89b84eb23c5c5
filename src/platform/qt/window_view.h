// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "failure_box.h"
#include "marked_button.h"
#include "marks.h"
#include "marks_layer.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/menu.h"
#include "platform/toolkit/window.h"
#include "scheduler_pump.h"

namespace qtview {

// The real window of a toolkit::Window: one widget per visible control, laid out as the model
// says, mirroring its Enabled and Value, and forwarding clicks to the model.
class WindowView final : public toolkit::WindowObserver {
 public:
  // `app` may be null: the menu entries then reach no handler. With an empty guide the window
  // draws no marks and runs no timer of its own.
  WindowView(toolkit::Window& window, toolkit::Application* app, MarksGuide guide = {});
  ~WindowView() override;
  WindowView(const WindowView&) = delete;
  WindowView& operator=(const WindowView&) = delete;

  // Stops mirroring and pumping; the widgets stay until the view is destroyed.
  void Detach();

  void ControlChanged(const toolkit::Control& control) override;

  // A press from the keyboard, a controller or a replay: the same path as a click on the button
  // (for a radio button, as a click that selects it).
  void Press(const std::string& name);
  // Told on the main thread of every press that reaches the window through this view (click,
  // key, controller, replay), before the press reaches its handler.
  void WatchPresses(std::function<void(const std::string&)> watcher) {
    watcher_ = std::move(watcher);
  }
  bool Attached() const { return window_ != nullptr; }

  QMainWindow& MainWindow() { return *main_; }
  QWidget& ControlArea() { return *area_; }
  // The widget of a visible control, or nullptr.
  QAbstractButton* Widget(const std::string& name) const;
  SchedulerPump* Pump() const { return pump_.get(); }
  FailureBox& Failures() { return failures_; }

  // Reads the marks from the model, its clock and the sounds, repaints what changed and plans
  // the next look: soon while something moves, never while nothing does.
  void RefreshMarks();
  const Marks& DrawnMarks() const { return marks_; }
  // The refresh timer is armed: something moves, or a model change waits to be looked at.
  bool RefreshArmed() const { return refresh_.isActive(); }
  Stage& TheStage() { return *stage_; }

 private:
  void BuildControls();
  // A push or radio button for the control, or nullptr for a control with no widget.
  QAbstractButton* NewWidget(const toolkit::Control& control);
  // The widget's clicks reach the model as the control's presses.
  void Forward(QAbstractButton& widget, const toolkit::VisibleControl& model);
  void BuildMenuBar(toolkit::Application* app);
  void ApplyProperties();
  void Mirror(const toolkit::Control& control);
  void MirrorAll();
  void Clicked(const std::string& name, bool radio);
  void PlaceStage();
  void ShowOnButtons();
  void RefreshSoon();
  void PlanRefresh();
  void Describe(QWidget* widget, const QString& description);

  toolkit::Window* window_;
  std::unique_ptr<QMainWindow> main_;
  QWidget* area_ = nullptr;
  Stage* stage_ = nullptr;  // the marks' layer over area_
  MarksGuide guide_;
  // The cells' once and repeat buttons, by their names in the guide.
  std::vector<std::pair<const std::string*, MarkedButton*>> cellButtons_;
  Marks marks_;
  bool drawnOnce_ = false;
  QTimer refresh_;
  QObject* beforePaint_ = nullptr;
  std::map<std::string, QAbstractButton*, std::less<>> widgets_;
  std::map<const void*, class QButtonGroup*> groups_;
  std::unique_ptr<SchedulerPump> pump_;
  FailureBox failures_;
  std::function<void(const std::string&)> watcher_;
  // Shared with the failure sink, which may outlive the view.
  std::shared_ptr<WindowView*> alive_ = std::make_shared<WindowView*>(nullptr);
};

// Builds Qt menus from the model: top-level entries become menus, their children items, and an
// item calls Application::Choose. A top-level entry with no children becomes a plain action.
void FillMenuBar(class QMenuBar& bar, const toolkit::MenuBar& model, toolkit::Application* app);

}  // namespace qtview
