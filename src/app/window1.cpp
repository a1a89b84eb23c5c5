// SPDX-License-Identifier: GPL-3.0-or-later
#include "window1.h"

#include <memory>
#include <string>
#include <utility>

#include "catalogue.h"

namespace app {

using toolkit::ControlKind;

Window1::Window1(toolkit::Scheduler& scheduler, toolkit::FailureReporter& reporter,
                 const HandlerTable& handlers, toolkit::MenuBar* menuBar)
    : toolkit::Window(scheduler, reporter), handlers_(handlers), sharedMenuBar_(menuBar) {
  // Layout runs first so the menu bar and properties are set before any control exists; a missing
  // handler throws out of CreateControls and so out of the constructor.
  Layout();
  CreateControls();
}

void Window1::Layout() {
  SetMenuBar(sharedMenuBar_);
  auto& p = properties;
  p.title = "Ostinova 3";
  p.width = 730;
  p.height = 440;
  p.minimumWidth = 64;
  p.minimumHeight = 64;
  p.maximumWidth = 32000;
  p.maximumHeight = 32000;
  p.resizeable = false;
  p.hasCloseButton = true;
  p.hasMinimizeButton = false;
  p.hasMaximizeButton = false;
  p.hasFullScreenButton = false;
  p.fullScreen = false;
  p.visible = true;
  p.menuBarVisible = true;
  p.hasBackgroundColor = false;
  p.backgroundColor = 0xFFFFFF;
  p.liveResize = false;
  p.composite = true;
  p.type = 6;
  p.defaultLocation = 0;
  p.macProcID = 0;
}

// The three steps cover catalogue indices 0-29, 30-59 and 60, catalogue rows 1-30, 31-60 and 61,
// in catalogue order.
void Window1::CreateControls() {
  _CreateControls0();
  _CreateControls1();
  _CreateControls2();
}

void Window1::_CreateControls0() { CreateRows(0, kFirstStepEnd); }
void Window1::_CreateControls1() { CreateRows(kFirstStepEnd, kSecondStepEnd); }
void Window1::_CreateControls2() { CreateRows(kSecondStepEnd, kCatalogueSize); }

// The range is half-open: CreateRows(30, 60) makes indices 30 to 59.
void Window1::CreateRows(std::size_t first, std::size_t end) {
  for (std::size_t row = first; row < end; ++row) CreateRow(row);
}

namespace {

// Throws both when the name is absent and when the stored function is empty. The reference it
// returns points into the map and is captured by the bound lambdas, so the handler table has to
// outlive the window.
template <class Map>
const typename Map::mapped_type& HandlerNamed(const Map& map, const std::string& name) {
  auto it = map.find(name);
  if (it == map.end() || !it->second) {
    throw toolkit::NilObjectFailure("no handler named " + name, {name, {}, {}});
  }
  return it->second;
}

// A row's fontSize of 0 is passed as is, and the catalogue reads it as the toolkit's standard
// size.
void ApplyVisible(toolkit::VisibleControl& c, const CatalogueRow& row) {
  c.left = row.left;
  c.top = row.top;
  c.width = row.width;
  c.height = row.height;
  c.caption = row.caption;
  c.tabIndex = row.tabIndex;
  c.visible = true;
  c.tabStop = true;
  c.allowAutoDeactivate = true;
  c.tooltip.clear();
  c.font = toolkit::Font{"System", row.fontSize, false, false, false};
  c.Enabled(row.enabledAtStart);
}

// Registers a new control and hands it back as its own kind, with no look-up by name.
template <class T, class... Args>
T& RegisterNew(toolkit::Window& window, Args&&... args) {
  // The reference is taken before the pointer moves into the window, which then owns the object;
  // the object itself stays where it is, so the reference remains valid.
  auto control = std::make_unique<T>(std::forward<Args>(args)...);
  T& made = *control;
  window.Register(std::move(control));
  return made;
}

}  // namespace

void Window1::CreateRow(std::size_t index) {
  const CatalogueRow& row = Catalogue()[index];
  // There is no default case: a kind other than these three creates no control.
  switch (row.kind) {
    case ControlKind::PushButton:
      CreatePushButton(row);
      break;
    case ControlKind::Worker:
      CreateWorker(row);
      break;
    case ControlKind::RadioButton:
      CreateRadioButton(row);
      break;
  }
}

void Window1::CreatePushButton(const CatalogueRow& row) {
  auto& b = RegisterNew<toolkit::PushButton>(*this, row.name);
  ApplyVisible(b, row);
  b.isDefault = true;
  b.cancel = false;
  b.transparent = true;
  b.macButtonStyle = 0;
  b.lockLeft = b.lockTop = b.lockRight = b.lockBottom = false;
  // For the row named "play" this looks up "play_Action".
  const auto& action = HandlerNamed(handlers_.actions, b.Name() + "_Action");
  b.BindAction([this, &action](toolkit::PushButton& pressed) { action(*this, pressed); });
}

void Window1::CreateWorker(const CatalogueRow& row) {
  // Workers get no geometry or caption: they have no place on screen.
  auto& w = RegisterNew<toolkit::Worker>(*this, row.name, TheScheduler());
  w.priority = 5;
  w.stackSize = 0;
  w.debugIdentifier.clear();
  w.type = 0;
  // Both handlers are looked up before either is bound, so a missing "Thread7_UserInterfaceUpdate"
  // fails before "Thread7_Run" is bound.
  const auto& run = HandlerNamed(handlers_.runs, w.Name() + "_Run");
  const auto& update = HandlerNamed(handlers_.updates, w.Name() + "_UserInterfaceUpdate");
  w.BindRun([this, &run](toolkit::Worker& worker) { return run(*this, worker); });
  w.BindUserInterfaceUpdate(
      [this, &update](toolkit::Worker& worker, const toolkit::Worker::Messages* messages) {
        update(*this, worker, messages);
      });
}

void Window1::CreateRadioButton(const CatalogueRow& row) {
  auto& r = RegisterNew<toolkit::RadioButton>(*this, row.name);
  ApplyVisible(r, row);
  r.transparent = false;
  r.lockLeft = r.lockTop = true;
  r.lockRight = r.lockBottom = false;
  // The first radio button made creates the group and later ones join it, so with_text and
  // without_text share one group.
  if (radioGroup_ == nullptr) radioGroup_ = &NewRadioGroup();
  r.Group(radioGroup_);
  r.Value(row.selectedAtStart);
}

// Throws when the window has no menu bar or the bar holds no "about" entry with this index; it
// never returns null.
toolkit::MenuItem* Window1::about(int index) const {
  toolkit::MenuBar* bar = MenuBarOf();
  if (bar == nullptr) throw toolkit::NilObjectFailure("the window has no menu bar", {"about", {}, {}});
  toolkit::MenuItem* entry = bar->Find("about", index);
  if (entry == nullptr) {
    throw toolkit::NilObjectFailure("no menu entry about with index " + std::to_string(index),
                                    {"about", {}, {}});
  }
  return entry;
}

}  // namespace app
