// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace qtview {

namespace {

// A caption is literal text; Qt would read a lone '&' as a mnemonic marker.
QString Literal(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return s;
}

// The model measures type in the same units as places and sizes, which Qt calls
// device-independent pixels; a 12-point caption so fits its 20-point button as it was drawn.
QFont FontOf(const toolkit::Font& model, const QWidget* widget) {
  QFont font = QApplication::font(widget);
  if (!model.name.empty() && model.name != "System") {
    font.setFamilies({QString::fromStdString(model.name)});
  }
  if (model.size > 0) font.setPixelSize(model.size);
  font.setBold(model.bold);
  font.setItalic(model.italic);
  font.setUnderline(model.underline);
  return font;
}

Qt::WindowFlags FlagsOf(const toolkit::WindowProperties& p) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (p.hasCloseButton) flags |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
  if (p.hasMinimizeButton) flags |= Qt::WindowMinimizeButtonHint;
  if (p.hasMaximizeButton) flags |= Qt::WindowMaximizeButtonHint;
  if (p.hasFullScreenButton) flags |= Qt::WindowFullscreenButtonHint;
  return flags;
}

// The widget takes the control's name, caption, place, size, font, tooltip and tab stop.
void Dress(QAbstractButton& widget, const toolkit::VisibleControl& model) {
  widget.setObjectName(QString::fromStdString(model.Name()));
  widget.setText(Literal(model.caption));
  widget.setGeometry(model.left, model.top, model.width, model.height);
  widget.setFont(FontOf(model.font, &widget));
  if (!model.tooltip.empty()) widget.setToolTip(QString::fromStdString(model.tooltip));
  widget.setFocusPolicy(model.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

// Tab visits the widgets by their controls' tab index; equal indices keep creation order.
void OrderTabs(std::vector<std::pair<const toolkit::VisibleControl*, QAbstractButton*>>& tabbed) {
  std::stable_sort(tabbed.begin(), tabbed.end(), [](const auto& a, const auto& b) {
    return a.first->tabIndex < b.first->tabIndex;
  });
  for (std::size_t i = 1; i < tabbed.size(); ++i) {
    QWidget::setTabOrder(tabbed[i - 1].second, tabbed[i].second);
  }
}

QAction* ActionFor(QObject& owner, const toolkit::MenuItem& item, toolkit::Application* app) {
  auto* action = new QAction(Literal(item.text), &owner);
  if (!item.shortcut.empty()) {
    action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
  }
  action->setVisible(item.visible);
  const toolkit::MenuItem* entry = &item;
  // Queued, so whatever triggered the entry (a click, a key, a screen reader's call over AT-SPI)
  // has its answer before a handler that opens a modal box starts waiting for the performer.
  QObject::connect(
      action, &QAction::triggered, action,
      [app, entry] {
        if (app != nullptr) app->Choose(*entry);
      },
      Qt::QueuedConnection);
  return action;
}

// A menu bar or a menu: an entry with children becomes a menu of its own, any other an action.
template <class Target>
void FillMenu(Target& target, const toolkit::MenuItem& model, toolkit::Application* app) {
  for (const auto& entry : model.Children()) {
    if (entry->Children().empty()) {
      target.addAction(ActionFor(target, *entry, app));
    } else {
      QMenu* menu = target.addMenu(Literal(entry->text));
      menu->menuAction()->setVisible(entry->visible);
      FillMenu(*menu, *entry, app);
    }
  }
}

// Runs a step as the window is about to paint, before Qt paints anything.
class BeforePaint final : public QObject {
 public:
  BeforePaint(QObject& window, std::function<void()> step)
      : QObject(&window), step_(std::move(step)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest) step_();
    return false;
  }

 private:
  std::function<void()> step_;
};

}  // namespace

void FillMenuBar(QMenuBar& bar, const toolkit::MenuBar& model, toolkit::Application* app) {
  FillMenu(bar, model, app);
}

WindowView::WindowView(toolkit::Window& window, toolkit::Application* app, MarksGuide guide)
    : window_(&window),
      main_(std::make_unique<QMainWindow>()),
      guide_(std::move(guide)),
      failures_(main_.get()) {
  area_ = new QWidget(main_.get());
  main_->setCentralWidget(area_);
  ApplyProperties();
  BuildMenuBar(app);
  BuildControls();
  stage_ = new Stage(*area_);
  PlaceStage();
  // A handler's changes are looked at before they are painted, so a lock-out's first picture
  // already has its marks and a locked button's face is drawn once, by its cover.
  beforePaint_ = new BeforePaint(*main_, [this] {
    if (refresh_.isActive() && refresh_.interval() == 0) RefreshMarks();
  });
  refresh_.setSingleShot(true);
  // The beat is drawn where the sound is; a coarse timer could let it lag by a tenth of a beat.
  refresh_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&refresh_, &QTimer::timeout, [this] { RefreshMarks(); });
  window.AddObserver(this);
  pump_ = std::make_unique<SchedulerPump>(window.TheScheduler());
  // A reporter keeps its sinks for good and may outlive the view.
  window.Reporter().AddSink([alive = alive_](const std::string&, const std::string& line) {
    if (*alive != nullptr) (*alive)->failures_.Add(line);
  });
  *alive_ = this;
}

WindowView::~WindowView() {
  Detach();
}

void WindowView::Detach() {
  *alive_ = nullptr;
  delete beforePaint_;
  beforePaint_ = nullptr;
  refresh_.stop();
  // The guide's queries may reach sounds that go with the models.
  cellButtons_.clear();
  guide_ = {};
  pump_.reset();
  if (window_ != nullptr) window_->RemoveObserver(this);
  window_ = nullptr;
}

void WindowView::ApplyProperties() {
  const toolkit::WindowProperties& p = window_->properties;
  main_->setWindowTitle(QString::fromStdString(p.title));
  main_->setWindowFlags(FlagsOf(p));
  if (p.resizeable) {
    area_->setMinimumSize(p.minimumWidth, p.minimumHeight);
    area_->setMaximumSize(p.maximumWidth, p.maximumHeight);
    area_->resize(p.width, p.height);
  } else {
    area_->setFixedSize(p.width, p.height);
    // The frame follows its contents exactly, so the window as a whole cannot be resized either.
    main_->layout()->setSizeConstraint(QLayout::SetFixedSize);
  }
}

void WindowView::BuildMenuBar(toolkit::Application* app) {
  const toolkit::MenuBar* model = window_->MenuBarOf();
  if (model == nullptr && app != nullptr) model = app->MenuBarOf();
  if (model == nullptr) return;
  auto* bar = new QMenuBar(main_.get());
  FillMenuBar(*bar, *model, app);
  main_->setMenuBar(bar);
  bar->setVisible(window_->properties.menuBarVisible);
}

void WindowView::BuildControls() {
  std::vector<std::pair<const toolkit::VisibleControl*, QAbstractButton*>> tabbed;
  for (const toolkit::Control* control : window_->Controls()) {
    QAbstractButton* widget = NewWidget(*control);
    if (widget == nullptr) continue;
    const auto& model = static_cast<const toolkit::VisibleControl&>(*control);
    Dress(*widget, model);
    Forward(*widget, model);
    widgets_.emplace(model.Name(), widget);
    if (model.tabStop) tabbed.emplace_back(&model, widget);
    Mirror(*control);
  }
  OrderTabs(tabbed);
  for (const auto& [name, widget] : widgets_) {
    if (auto* button = dynamic_cast<MarkedButton*>(widget)) button->Cover();
  }
}

QAbstractButton* WindowView::NewWidget(const toolkit::Control& control) {
  if (control.Kind() == toolkit::ControlKind::PushButton) {
    const auto& model = static_cast<const toolkit::PushButton&>(control);
    auto* button = new MarkedButton(area_);
    // Return presses the focused button, as Space does; no single button claims it.
    button->setAutoDefault(model.isDefault);
    return button;
  }
  if (control.Kind() == toolkit::ControlKind::RadioButton) {
    auto* button = new QRadioButton(area_);
    // One Qt group per model group, so radios that the model keeps apart stay apart on screen;
    // the buttons stay auto-exclusive, which is what makes them radio buttons to a screen reader.
    const auto& model = static_cast<const toolkit::RadioButton&>(control);
    QButtonGroup*& group =
        groups_[model.Group() != nullptr ? static_cast<const void*>(model.Group())
                                         : static_cast<const void*>(&model)];
    if (group == nullptr) group = new QButtonGroup(area_);
    group->addButton(button);
    return button;
  }
  return nullptr;  // a worker has no place on screen
}

void WindowView::Forward(QAbstractButton& widget, const toolkit::VisibleControl& model) {
  const std::string name = model.Name();
  if (model.Kind() == toolkit::ControlKind::RadioButton) {
    // Toggled rather than clicked: a screen reader's Toggle checks a radio without a click.
    QObject::connect(&widget, &QAbstractButton::toggled, [this, name](bool checked) {
      if (checked) Clicked(name, true);
    });
  } else {
    QObject::connect(&widget, &QAbstractButton::clicked, [this, name] { Clicked(name, false); });
  }
}

QAbstractButton* WindowView::Widget(const std::string& name) const {
  auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second;
}

void WindowView::ControlChanged(const toolkit::Control& control) {
  Mirror(control);
  RefreshSoon();
}

void WindowView::PlaceStage() {
  for (const MarksGuide::Cell& cell : guide_.cells) {
    for (const std::string* name : {&cell.once, &cell.repeat}) {
      if (auto* button = dynamic_cast<MarkedButton*>(Widget(*name))) {
        cellButtons_.emplace_back(name, button);
      }
    }
  }
  const QAbstractButton* start = Widget(guide_.startButton);
  int left = 0, right = 0;
  bool any = false;
  for (const MarksGuide::Cell& cell : guide_.cells) {
    for (const std::string* name : {&cell.once, &cell.repeat, &cell.stop}) {
      const QAbstractButton* b = Widget(*name);
      if (b == nullptr) continue;
      left = any ? std::min(left, b->geometry().left()) : b->geometry().left();
      right = any ? std::max(right, b->geometry().right()) : b->geometry().right();
      any = true;
    }
  }
  if (start == nullptr || !any) return;
  // The beat sits in the free space left of start, the line just under start's row.
  const QRect row = start->geometry();
  const int beatWidth = BeatItem::WidthFor(guide_.bars, guide_.beatsPerBar);
  stage_->Place(QRect(left, row.top() + 3, beatWidth, row.height() - 6),
                QRect(left, row.bottom() + 6, right - left + 1, 3), guide_.bars,
                guide_.beatsPerBar);
}

void WindowView::RefreshSoon() {
  if (guide_.Empty()) return;
  // A handler changes many controls in a row; one look after it has returned serves them all.
  if (!refresh_.isActive() || refresh_.remainingTime() > 0) refresh_.start(0);
}

void WindowView::Describe(QWidget* widget, const QString& description) {
  // Every assignment tells a screen reader, so only a change is assigned.
  if (widget != nullptr && widget->accessibleDescription() != description) {
    widget->setAccessibleDescription(description);
  }
}

void WindowView::RefreshMarks() {
  if (window_ == nullptr || guide_.Empty()) return;
  refresh_.stop();
  const Marks before = std::exchange(
      marks_, ReadMarks(*window_, guide_, window_->TheScheduler().TheClock().Microseconds()));
  // While only the beat or the line moves, the buttons have nothing new to show or tell.
  const bool buttonsAsBefore = marks_.locked.empty() && before.locked.empty() &&
                               marks_.sounding == before.sounding &&
                               marks_.origin == before.origin && drawnOnce_;
  drawnOnce_ = true;
  if (!buttonsAsBefore) ShowOnButtons();
  stage_->Show(marks_.bar, marks_.beat, marks_.textProgress);
  Describe(Widget(guide_.textStatusOn),
           marks_.textProgress < 0
               ? QString()
               : QStringLiteral("text version %1 % through")
                     .arg(static_cast<int>(std::floor(marks_.textProgress * 100))));
  PlanRefresh();
}

void WindowView::ShowOnButtons() {
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Whole seconds, rounded up, and only on the button whose press started the lock-out: every
  // change is a message to each screen reader, and 28 buttons told each second cost the
  // performance more than all the drawing. The others' disabled state already says "locked".
  const int seconds = static_cast<int>(std::ceil(marks_.lockOutSeconds));
  const QString unlocks = seconds > 0 ? QStringLiteral("unlocks within %1 s").arg(seconds)
                                      : QStringLiteral("unlocks now");
  for (const auto& [name, button] : cellButtons_) {
    ButtonMarks b;
    const bool locked = has(marks_.locked, *name);
    if (locked) b.fill = marks_.lockOutLeft;
    b.origin = *name == marks_.origin;
    b.sounding = has(marks_.sounding, *name);
    button->Show(b);
    QString text;
    if (b.sounding) text = QStringLiteral("repeating");
    if (b.origin) text = QStringLiteral("sounding");
    if (b.origin && locked) text += QStringLiteral(", ") + unlocks;
    Describe(button, text);
  }
}

void WindowView::PlanRefresh() {
  if (!marks_.moving) {
    refresh_.stop();
    return;
  }
  // Each look that repaints costs the main thread about a quarter of a millisecond, mostly in
  // waking and talking to the display, and 28 drained covers as much again, so looks are few.
  // While the pattern plays they come on its beat, and the drain and the line step with it;
  // without it, every other pixel of the drain and every pixel of the line, at most eight times
  // a second. Never more than 30.
  // The play head is published once per audio block (up to 12 ms, and late at times), so a look
  // a little after the beat finds it crossed; the sound leaves the device later than that anyway.
  constexpr double kFastest = 1.0 / 30, kSlowest = 0.25, kLate = 0.025;
  double next = kSlowest;
  if (marks_.bar >= 0) {
    next = marks_.beatChangeIn + kLate;
  } else {
    if (marks_.lockOutLeft >= 0) {
      const MarkedButton* origin = dynamic_cast<const MarkedButton*>(Widget(marks_.origin));
      const int pixels = origin != nullptr ? std::max(1, origin->width()) : 69;
      const double step = marks_.lockOutLength > 0 ? 2 * marks_.lockOutLength / pixels : 0.0;
      next = std::min(next, std::max(step, 1.0 / 8));
    }
    if (marks_.textProgress >= 0) {
      const double pixel = marks_.textSeconds / std::max(1, stage_->ProgressLine().width());
      next = std::min(next, std::max(pixel, 1.0 / 8));
    }
  }
  next = std::max(next, kFastest);
  refresh_.start(static_cast<int>(std::ceil(next * 1000)));
}

void WindowView::Mirror(const toolkit::Control& control) {
  QAbstractButton* widget = Widget(control.Name());
  if (widget == nullptr) return;
  const auto& model = static_cast<const toolkit::VisibleControl&>(control);
  widget->setEnabled(model.Enabled());
  if (widget->isVisibleTo(area_) != model.visible) widget->setVisible(model.visible);
  if (control.Kind() == toolkit::ControlKind::RadioButton) {
    const bool value = static_cast<const toolkit::RadioButton&>(control).Value();
    if (widget->isChecked() == value) return;
    // An exclusive group refuses to clear its checked button, but the model may clear it.
    QButtonGroup* group = widget->group();
    if (!value && group != nullptr) group->setExclusive(false);
    widget->setChecked(value);
    if (!value && group != nullptr) group->setExclusive(true);
  }
}

void WindowView::MirrorAll() {
  if (window_ == nullptr) return;
  for (const toolkit::Control* control : window_->Controls()) Mirror(*control);
}

void WindowView::Press(const std::string& name) {
  const toolkit::Control* control = window_ != nullptr ? window_->TryFind(name) : nullptr;
  Clicked(name, control != nullptr && control->Kind() == toolkit::ControlKind::RadioButton);
}

void WindowView::Clicked(const std::string& name, bool radio) {
  if (window_ == nullptr) return;
  if (radio) {
    // The model's own changes come back here as toggles; it holds them already.
    const auto* model = dynamic_cast<const toolkit::RadioButton*>(window_->TryFind(name));
    if (model == nullptr || model->Value()) return;
    if (watcher_) watcher_(name);
    window_->Select(name);
  } else {
    if (watcher_) watcher_(name);
    window_->Press(name);
  }
  // Qt checks a clicked radio on its own before the model speaks; the model has the last word.
  MirrorAll();
}

}  // namespace qtview
