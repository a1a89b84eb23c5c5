// SPDX-License-Identifier: GPL-3.0-or-later
// The marks drawn over the real window: the program's catalogue and handlers on the virtual
// clock, with the pattern's and the recording's play heads set by the test.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "harness.h"
#include "performance/cells.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/window_view.h"

namespace {

int argc = 1;
char arg0[] = "marks_test";
char* argv[] = {arg0, nullptr};

constexpr double kCell7 = 2550000.0;  // cell 7's lock-out, microseconds

class MarksTest : public ::testing::Test {
 protected:
  MarksTest() {
    platform.InitializeToolkit();
    qtview::MarksGuide guide;
    for (const performance::Cell& cell : performance::Cells()) {
      const std::string n = std::to_string(cell.number);
      guide.cells.push_back({"Thread" + n, "part" + n, "loop" + n, "stop" + n});
    }
    guide.textWorker = "Thread15";
    guide.startButton = "play";
    guide.textStatusOn = "stop";
    guide.pattern = [this] { return pattern; };
    guide.recording = [this] { return recording; };
    view = std::make_unique<qtview::WindowView>(h.w(), nullptr, std::move(guide));
    view->MainWindow().show();
  }

  // What the window does when the event loop turns after a press: the pending refresh.
  void Look() {
    QApplication::processEvents();
    view->RefreshMarks();
  }
  void PressAndBegin(const std::string& name) {
    ASSERT_TRUE(h.Press(name)) << name;
    h.scheduler.RunPass();  // the run's first turn, at the press's time
    Look();
  }

  qtview::MarkedButton& B(const std::string& name) {
    auto* b = dynamic_cast<qtview::MarkedButton*>(view->Widget(name));
    EXPECT_NE(b, nullptr) << name;
    return *b;
  }
  QString Description(const std::string& name) {
    return view->Widget(name)->accessibleDescription();
  }

  fixture::Harness h;
  qtview::PlayHead pattern;
  qtview::PlayHead recording;
  qtview::QtPlatform platform{argc, argv};
  std::unique_ptr<qtview::WindowView> view;
};

std::vector<std::string> CellButtons() {
  std::vector<std::string> names;
  for (int n = 1; n <= 14; ++n) {
    names.push_back("part" + std::to_string(n));
    names.push_back("loop" + std::to_string(n));
  }
  return names;
}

TEST_F(MarksTest, ALockOutDrainsOnEveryLockedCellButtonAndMarksTheCellThatStartedIt) {
  // Disabled and unmarked, as a locked button must look once its fill has drained away.
  const QImage plain = B("loop10").grab().toImage();
  h.w().without_text().Value(true);
  ASSERT_TRUE(h.Press("play"));
  h.clock.Set(10000000);
  PressAndBegin("part7");
  struct Moment {
    double after;
    double left;
    const char* description;
  };
  for (const Moment& m :
       {Moment{0, 1.0, "unlocks within 3 s"}, Moment{kCell7 / 2, 0.5, "unlocks within 2 s"},
        Moment{kCell7, 0.0, "unlocks now"}}) {
    SCOPED_TRACE(m.after);
    h.clock.Set(10000000 + m.after);
    Look();
    EXPECT_DOUBLE_EQ(view->DrawnMarks().lockOutLeft, m.left);
    for (const std::string& name : CellButtons()) {
      SCOPED_TRACE(name);
      EXPECT_DOUBLE_EQ(B(name).Drawn().fill, m.left);
      EXPECT_EQ(B(name).Drawn().origin, name == "part7");
      EXPECT_FALSE(B(name).Drawn().sounding);
      EXPECT_EQ(Description(name), name == "part7" ? QString("sounding, ") + m.description : "");
    }
    EXPECT_EQ(B("stop7").Drawn(), qtview::ButtonMarks{}) << "a stop button holds no lock";
    if (m.left == 0) {
      EXPECT_EQ(B("loop10").grab().toImage(), plain) << "the caption's own size and colour";
    }
    EXPECT_EQ(B("stop").Drawn(), qtview::ButtonMarks{});
  }

  // What the performer sees halfway: the bar under "1" reaches half its width and no further.
  h.clock.Set(10000000 + kCell7 / 2);
  Look();
  const QImage half = B("part1").grab().toImage();
  const int y = half.height() - 2, w = half.width();
  EXPECT_NE(half.pixel(6, y), half.pixel(w - 8, y));
  EXPECT_EQ(half.pixel(w - 8, y), half.pixel(w - 12, y));

  // The deadline's pass unlocks the cells; their marks go with the lock.
  h.clock.Set(10000000 + kCell7);
  h.scheduler.RunPass();
  Look();
  EXPECT_TRUE(h.Enabled("part1"));
  EXPECT_LT(view->DrawnMarks().lockOutLeft, 0);
  for (const std::string& name : CellButtons()) {
    EXPECT_EQ(B(name).Drawn(), qtview::ButtonMarks{}) << name;
    EXPECT_EQ(Description(name), "") << name;
  }
  const QImage after = B("part1").grab().toImage();
  EXPECT_EQ(after.pixel(6, y), after.pixel(w - 8, y));
}

TEST_F(MarksTest, TheRepeatingCellsRepeatButtonIsMarkedUntilItsStop) {
  h.w().without_text().Value(true);
  ASSERT_TRUE(h.Press("play"));
  ASSERT_TRUE(h.Press("loop3"));
  Look();
  EXPECT_TRUE(B("loop3").Drawn().sounding);
  EXPECT_LT(B("loop3").Drawn().fill, 0) << "a repeat's lock has no time to show";
  EXPECT_EQ(Description("loop3"), "repeating");
  for (const std::string& name : CellButtons()) {
    if (name != "loop3") {
      EXPECT_EQ(B(name).Drawn(), qtview::ButtonMarks{}) << name;
    }
  }
  ASSERT_TRUE(h.Press("stop3"));
  Look();
  EXPECT_EQ(B("loop3").Drawn(), qtview::ButtonMarks{});
  EXPECT_EQ(Description("loop3"), "");

  // The performance's stop ends a repeat as its own stop does.
  ASSERT_TRUE(h.Press("loop12"));
  Look();
  EXPECT_TRUE(B("loop12").Drawn().sounding);
  ASSERT_TRUE(h.Press("stop"));
  Look();
  EXPECT_FALSE(B("loop12").Drawn().sounding);
}

TEST_F(MarksTest, TheTextVersionsLineFollowsTheRecordingFromStartToEnd) {
  ASSERT_TRUE(h.w().with_text().Value());
  ASSERT_TRUE(h.Press("play"));
  h.scheduler.RunPass();  // the text run's first turn starts the recording
  recording = {true, -1, 7200000, 44100};
  Look();
  EXPECT_LT(view->DrawnMarks().textProgress, 0) << "no line before the first block is mixed";
  EXPECT_TRUE(view->RefreshArmed()) << "the run is alive: the line is still to come";
  const int width = view->TheStage().ProgressLine().width();
  EXPECT_GE(width, 600) << "the line runs under the whole grid";
  struct Moment {
    int64_t frame;
    double progress;
    int pixels;
    const char* description;
  };
  for (const Moment& m : {Moment{0, 0.0, 0, "text version 0 % through"},
                          Moment{3600000, 0.5, (width + 1) / 2, "text version 50 % through"},
                          Moment{7200000, 1.0, width, "text version 100 % through"}}) {
    SCOPED_TRACE(m.frame);
    recording.frame = m.frame;
    Look();
    EXPECT_DOUBLE_EQ(view->DrawnMarks().textProgress, m.progress);
    EXPECT_DOUBLE_EQ(view->TheStage().Progress(), m.progress);
    EXPECT_NEAR(view->TheStage().ProgressPixels(m.progress), m.pixels, 1);
    EXPECT_EQ(Description("stop"), m.description);
  }
  // The recording ends: the run ends the performance and the line goes.
  recording = {};
  h.Sound("ostinova_3_with_text")->Finish();
  h.RunIdle();
  Look();
  EXPECT_TRUE(h.Enabled("play"));
  EXPECT_LT(view->TheStage().Progress(), 0);
  EXPECT_EQ(Description("stop"), "");
  EXPECT_FALSE(view->RefreshArmed());
}

TEST_F(MarksTest, TheBeatIsWhereThePatternsPlayHeadIsWithBarOneOfTwentyFour) {
  // 24 bars of 4 beats of 1000 frames, at 1000 frames a second: a beat a second.
  struct Case {
    int64_t frame;
    int bar, beat;
    double nextIn;
  };
  for (const Case& c : {Case{0, 0, 0, 1.0}, Case{999, 0, 0, 0.001}, Case{1000, 0, 1, 1.0},
                        Case{4200, 1, 0, 0.8}, Case{95999, 23, 3, 0.001}}) {
    SCOPED_TRACE(c.frame);
    pattern = {true, c.frame, 96000, 1000};
    Look();
    EXPECT_EQ(view->DrawnMarks().bar, c.bar);
    EXPECT_EQ(view->DrawnMarks().beat, c.beat);
    EXPECT_NEAR(view->DrawnMarks().beatChangeIn, c.nextIn, 1e-9);
    EXPECT_EQ(view->TheStage().Bar(), c.bar);
    EXPECT_EQ(view->TheStage().Beat(), c.beat);
  }
  pattern.playing = false;
  Look();
  EXPECT_EQ(view->TheStage().Bar(), -1) << "a silent pattern has no beat";
}

TEST_F(MarksTest, TheRefreshTimerRunsOnlyWhileSomethingMoves) {
  Look();
  EXPECT_FALSE(view->RefreshArmed()) << "idle, the window must not wake";
  h.w().without_text().Value(true);
  ASSERT_TRUE(h.Press("play"));
  EXPECT_TRUE(view->RefreshArmed()) << "a model change is looked at once the handler returns";
  Look();
  EXPECT_FALSE(view->RefreshArmed()) << "the pattern's play head is silent here";
  ASSERT_TRUE(h.Press("loop5"));
  Look();
  EXPECT_FALSE(view->RefreshArmed()) << "a repeat's mark does not move";
  pattern = {true, 500, 96000, 1000};
  Look();
  EXPECT_TRUE(view->RefreshArmed()) << "the beat moves";
  ASSERT_TRUE(h.Press("stop5"));
  pattern = {};
  Look();
  EXPECT_FALSE(view->RefreshArmed());
  PressAndBegin("part1");
  EXPECT_TRUE(view->RefreshArmed()) << "a lock-out drains";
  h.RunIdle();
  Look();
  EXPECT_FALSE(view->RefreshArmed()) << "the lock-out is over";
  ASSERT_TRUE(h.Press("stop"));
  Look();
  EXPECT_FALSE(view->RefreshArmed());
}

// Marks are paint: every control keeps its place, size, caption, state and what a screen reader
// is told of it, mid-lock-out and with a cell repeating.
TEST_F(MarksTest, TheCataloguesControlsStayAsTheyAreUnderTheMarks) {
  h.w().without_text().Value(true);
  ASSERT_TRUE(h.Press("play"));
  ASSERT_TRUE(h.Press("loop2"));
  ASSERT_TRUE(h.Press("stop2"));
  PressAndBegin("part4");
  h.clock.Advance(700000);
  pattern = {true, 12345, 96000, 1000};
  Look();
  ASSERT_GE(view->DrawnMarks().lockOutLeft, 0);
  int widgets = 0;
  for (const app::CatalogueRow& row : app::Catalogue()) {
    SCOPED_TRACE(row.name);
    QAbstractButton* w = view->Widget(row.name);
    if (row.kind == toolkit::ControlKind::Worker) {
      EXPECT_EQ(w, nullptr);
      continue;
    }
    ASSERT_NE(w, nullptr);
    ++widgets;
    EXPECT_EQ(w->geometry(), QRect(row.left, row.top, row.width, row.height));
    EXPECT_EQ(w->text(), QString(row.caption));
    EXPECT_EQ(w->isEnabled(), h.Enabled(row.name));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), QString(row.caption));
    EXPECT_EQ(a->state().disabled, !h.Enabled(row.name));
    EXPECT_EQ(a->role(), row.kind == toolkit::ControlKind::PushButton ? QAccessible::Button
                                                                      : QAccessible::RadioButton);
    EXPECT_STREQ(w->metaObject()->className(),
                 row.kind == toolkit::ControlKind::PushButton ? "QPushButton" : "QRadioButton");
  }
  EXPECT_EQ(widgets, 46);
  EXPECT_STREQ(view->ControlArea().metaObject()->className(), "QWidget");
  EXPECT_EQ(view->ControlArea().findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 46)
      << "a mark became a widget";
}

// Every paint event the window's widgets get, with the pixels it asked for.
class PaintCounter final : public QObject {
 public:
  PaintCounter() { QApplication::instance()->installEventFilter(this); }
  ~PaintCounter() override { QApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints[watched];
      for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
        pixels[watched] += r.width() * r.height();
      }
    }
    return false;
  }
  int Buttons() const {
    int n = 0;
    for (const auto& [widget, count] : paints) {
      if (qobject_cast<const QAbstractButton*>(widget) != nullptr) n += count;
    }
    return n;
  }
  std::map<QObject*, int> paints;
  std::map<QObject*, int> pixels;
};

// The style's push-button faces, by the button they were drawn for.
class FaceCounter final : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_PushButton) ++faces[widget];
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  mutable std::map<const QWidget*, int> faces;
};

// What the window paints once the event loop has turned: the look and any repaint it asked for.
void Paint() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST_F(MarksTest, WhileOnlyTheBeatMovesOnlyItsTicksAndDotsAreRepainted) {
  h.w().without_text().Value(true);
  ASSERT_TRUE(h.Press("play"));
  ASSERT_TRUE(h.Press("loop5"));  // a repeating cell's mark stays put meanwhile
  pattern = {true, 500, 96000, 1000};
  Look();
  Paint();
  ASSERT_TRUE(view->MainWindow().isVisible());
  PaintCounter counter;
  QObject* beat = const_cast<qtview::BeatItem*>(&view->TheStage().Beats());
  const QRect row = view->TheStage().BeatRow();
  // Beats 2, 3 and 4 of bar 1, then bar 2: a beat's step and a bar's end.
  for (int64_t frame : {1500, 2500, 3500, 4500}) {
    SCOPED_TRACE(frame);
    pattern.frame = frame;
    const int before = counter.paints[beat], pixels = counter.pixels[beat];
    Look();
    Paint();
    EXPECT_GT(counter.paints[beat], before) << "the step was not painted";
    // Two dots, and two ticks at a bar's end: a small part of the row.
    EXPECT_LT(counter.pixels[beat] - pixels, row.width() * row.height() / 4);
  }
  EXPECT_EQ(view->TheStage().Bar(), 1);
  EXPECT_EQ(counter.Buttons(), 0) << "a button's face was repainted for the beat";
  for (const auto& [widget, count] : counter.paints) {
    EXPECT_EQ(widget, beat) << "repainted for the beat: " << widget->metaObject()->className()
                            << " " << widget->objectName().toStdString();
  }
}

TEST_F(MarksTest, ALockOutDrawsEachLockedFaceOnceAndNeverRepaintsAButtonWhileItDrains) {
  auto* faces = new FaceCounter;
  QApplication::setStyle(faces);  // the application owns it
  h.w().without_text().Value(true);
  ASSERT_TRUE(h.Press("play"));
  pattern = {true, 500, 96000, 1000};
  Look();
  Paint();
  faces->faces.clear();
  PaintCounter counter;
  h.clock.Set(10000000);
  ASSERT_TRUE(h.Press("part7"));
  h.scheduler.RunPass();
  Paint();  // the lock's first picture: its marks are there before anything is painted
  for (double after : {0.3, 0.9, 1.5, 2.1, 2.5}) {
    h.clock.Set(10000000 + after * 1e6);
    pattern.frame = 500 + static_cast<int64_t>(after * 1000);
    Look();
    Paint();
  }
  ASSERT_FALSE(h.Enabled("part1"));
  EXPECT_GT(view->DrawnMarks().lockOutLeft, 0);
  EXPECT_EQ(counter.Buttons(), 0) << "a locked button was painted under its cover";
  for (const std::string& name : CellButtons()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(faces->faces[view->Widget(name)], 1) << "its look, drawn once for the lock-out";
    EXPECT_GE(counter.paints[&B(name).Cover()], 5);
  }
  // The unlock gives every cell its own face back, drawn by the button itself.
  h.clock.Set(10000000 + kCell7);
  h.scheduler.RunPass();
  Look();
  Paint();
  EXPECT_TRUE(h.Enabled("part1"));
  EXPECT_GT(counter.Buttons(), 0);
  EXPECT_FALSE(B("part1").Cover().HoldsTheLook());
}

// The marks are paint: a screen reader walking the window finds the window, its menu bar, the
// control area and the catalogue's controls, and nothing of the marks, mid-lock-out included.
TEST_F(MarksTest, TheAccessibilityTreeHoldsNoMark) {
  h.w().without_text().Value(true);
  ASSERT_TRUE(h.Press("play"));
  pattern = {true, 500, 96000, 1000};
  PressAndBegin("part3");
  ASSERT_GE(view->DrawnMarks().lockOutLeft, 0);
  std::set<const QObject*> reached;
  std::vector<QAccessibleInterface*> todo{
      QAccessible::queryAccessibleInterface(&view->MainWindow())};
  while (!todo.empty()) {
    QAccessibleInterface* node = todo.back();
    todo.pop_back();
    ASSERT_NE(node, nullptr) << "a hole in the tree";
    reached.insert(node->object());
    EXPECT_NE(node->object()->objectName(), QString(qtview::kPaintOnly));
    for (int i = 0; i < node->childCount(); ++i) todo.push_back(node->child(i));
  }
  int controls = 0;
  for (const app::CatalogueRow& row : app::Catalogue()) {
    if (view->Widget(row.name) != nullptr) {
      EXPECT_TRUE(reached.count(view->Widget(row.name))) << row.name;
      ++controls;
    }
  }
  EXPECT_TRUE(reached.count(&view->ControlArea()));
  EXPECT_TRUE(reached.count(&view->TheStage()) == 0 && reached.count(&B("part1").Cover()) == 0);
  // Besides the window, its area and the controls: the menu bar and what it holds.
  for (const QObject* o : reached) {
    if (o != &view->MainWindow() && o != &view->ControlArea() &&
        qobject_cast<const QAbstractButton*>(o) == nullptr) {
      EXPECT_TRUE(o->inherits("QMenuBar") || o->inherits("QMenu") || o->inherits("QAction"))
          << o->metaObject()->className();
    }
  }
  EXPECT_EQ(controls, 46);
}

}  // namespace
