// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/qt_platform.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/menu.h"
#include "platform/toolkit/window.h"

namespace {

using toolkit::PushButton;
using toolkit::RadioButton;

// argc and argv are handed to the platform that each fixture builds. Keeping them at namespace
// scope keeps them valid for as long as any fixture lives.
int argc = 1;
char arg0[] = "qt_view_test";
// argv ends with a null entry after its argc real entries, as C's main receives it.
char* argv[] = {arg0, nullptr};

// One row per push button. The name finds both the model control and its Qt widget. The geometry
// is in control-area pixels, and fontSize is checked as a pixel size. tabIndex sets the focus
// order, and enabled is the starting state.
struct ButtonRow {
  const char* name;
  const char* caption;
  int left, top, width, height;
  int fontSize;
  int tabIndex;
  bool enabled;
};

// Tab indexes deliberately out of creation order, and a radio pair listed the other way round.
const std::vector<ButtonRow> kButtons = {
    {"play", "start", 331, 30, 69, 20, 12, 0, true},
    {"stop", "stop", 331, 380, 69, 20, 12, 2, false},
    {"loop10", "10 repeat", 230, 280, 69, 20, 11, 1, true},
    {"fails", "R&B", 30, 80, 69, 20, 12, 3, true},
};

// The fixture builds a window model with four push buttons, a two-radio group and one worker. Each
// test can add more before calling Show, which builds the Qt view; the test then checks the
// widgets against the model.
class QtViewTest : public ::testing::Test {
 protected:
  QtViewTest() {
    // Every reported failure line is kept in errors. Tests count these lines and look for them in
    // the failure box's text.
    reporter.SetErrorStream(
        [this](const std::string&, const std::string& line) { errors.push_back(line); });
    window.properties.title = "Ostinova 3";
    window.properties.width = 730;
    window.properties.height = 440;
    // With resizing off, the window test expects equal minimum and maximum sizes, and a control
    // area that stays 730 by 440 after the main window is enlarged.
    window.properties.resizeable = false;
    // With both these buttons off, the window flags must keep only the close button and the
    // customize hint.
    window.properties.hasMinimizeButton = false;
    window.properties.hasMaximizeButton = false;
    for (const ButtonRow& row : kButtons) {
      auto button = std::make_unique<PushButton>(row.name);
      button->caption = row.caption;
      // The commas chain four assignments in one statement.
      button->left = row.left, button->top = row.top, button->width = row.width,
      button->height = row.height;
      button->font.size = row.fontSize;
      button->tabIndex = row.tabIndex;
      button->isDefault = true;
      // stop starts disabled. The tab-order and click tests rely on that.
      button->Enabled(row.enabled);
      // This is copied into a std::string so that the lambda's == compares text; comparing the raw
      // const char* would compare addresses.
      const std::string name = row.name;
      button->BindAction([this, name](PushButton&) {
        pressed.push_back(name);
        // Looking up a control that was never registered is what makes each press of fails produce
        // exactly one reported line, which the failure-box test counts.
        if (name == "fails") window.Find<PushButton>("missing");
      });
      window.Register(std::move(button));
    }
    // Both radios share this group, so choosing one clears the other. with_text starts selected.
    toolkit::RadioGroup& group = window.NewRadioGroup();
    AddRadio("with_text", "text", 466, 60, 5, group).Value(true);
    // Tab index 4 puts without_text before with_text in the focus chain, although it sits to the
    // right of it and was created after it.
    AddRadio("without_text", "no text", 538, 80, 4, group);

    // The worker is a model object with no widget; the window test checks that the view has none
    // named Thread1.
    auto worker = std::make_unique<toolkit::Worker>("Thread1", scheduler);
    // The coroutine yields to the scheduler after each of five turns. It then posts one
    // user-interface update and stops, so the pump test expects turns to be 5 and delivered to be
    // 1.
    worker->BindRun([this](toolkit::Worker& self) -> toolkit::Task {
      for (int turn = 0; turn < 5; ++turn) {
        ++turns;
        co_await toolkit::Yield{};
      }
      self.AddUserInterfaceUpdate({{"stopButton", true}});
      self.Stop();
    });
    worker->BindUserInterfaceUpdate([this](toolkit::Worker&, const toolkit::Worker::Messages* m) {
      // This counts delivered messages; a null message list adds nothing.
      delivered += m != nullptr ? static_cast<int>(m->size()) : 0;
    });
    window.Register(std::move(worker));
  }

  // Every radio goes at top 30 with height 20. The model radio is returned so that callers can set
  // its Value.
  RadioButton& AddRadio(const char* name, const char* caption, int left, int width, int tab,
                        toolkit::RadioGroup& group) {
    auto radio = std::make_unique<RadioButton>(name);
    radio->caption = caption;
    radio->left = left, radio->top = 30, radio->width = width, radio->height = 20;
    radio->tabIndex = tab;
    radio->Group(&group);
    // Register takes ownership and returns the stored control as a base reference. The cast is
    // back to the type just made.
    return static_cast<RadioButton&>(window.Register(std::move(radio)));
  }

  // The toolkit must be initialized before the window is shown. The view exists only after
  // ShowWindow, and the wait for exposure makes geometry and focus real before any test checks
  // them.
  void Show() {
    platform.InitializeToolkit();
    platform.ShowWindow(window);
    view = platform.View();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view->MainWindow()));
  }

  QAbstractButton& W(const std::string& name) {
    // A name with no widget records a non-fatal failure that names it.
    QAbstractButton* w = view->Widget(name);
    EXPECT_NE(w, nullptr) << name;
    return *w;
  }

  // The virtual clock moves only when a test calls Advance, so hinted deadlines in the pump tests
  // end under the test's control.
  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  // Members initialize in declaration order. The scheduler needs the clock and reporter, and the
  // window needs the scheduler and reporter, so these must stay above their users.
  toolkit::Scheduler scheduler{clock, reporter};
  toolkit::Window window{scheduler, reporter};
  std::vector<std::string> errors;
  std::vector<std::string> pressed;
  int turns = 0;
  int delivered = 0;
  // Declared last so its widgets and QApplication go before the models they watch.
  qtview::QtPlatform platform{argc, argv};
  // This is null until Show succeeds.
  qtview::WindowView* view = nullptr;
};

TEST_F(QtViewTest, WindowIsAFixedControlAreaWithACloseButtonOnly) {
  Show();
  QMainWindow& main = view->MainWindow();
  EXPECT_EQ(main.windowTitle(), "Ostinova 3");
  EXPECT_EQ(view->ControlArea().size(), QSize(730, 440));
  EXPECT_EQ(main.minimumSize(), main.maximumSize());
  // The main window grows by 100 pixels each way, but the control area must stay the size the
  // model gave it.
  main.resize(main.width() + 100, main.height() + 100);
  QApplication::processEvents();
  EXPECT_EQ(view->ControlArea().size(), QSize(730, 440));
  const Qt::WindowFlags flags = main.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowFullscreenButtonHint));
  EXPECT_EQ(view->Widget("Thread1"), nullptr);
}

TEST_F(QtViewTest, EachButtonSitsAtItsPlaceWithItsCaptionAndFont) {
  Show();
  const QFont standard = QApplication::font();
  for (const ButtonRow& row : kButtons) {
    SCOPED_TRACE(row.name);
    auto* button = qobject_cast<QPushButton*>(&W(row.name));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->geometry(), QRect(row.left, row.top, row.width, row.height));
    // Qt shows a literal ampersand as "&&" in button text, so "R&B" comes back doubled; replacing
    // "&&" with "&" undoes that before the comparison.
    EXPECT_EQ(button->text().replace("&&", "&"), QString(row.caption));
    EXPECT_EQ(button->font().pixelSize(), row.fontSize);
    EXPECT_EQ(button->font().family(), standard.family());
    EXPECT_EQ(button->isEnabled(), row.enabled);
    EXPECT_TRUE(button->isVisible());
  }
  auto* radio = qobject_cast<QRadioButton*>(&W("without_text"));
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->geometry(), QRect(538, 30, 80, 20));
  EXPECT_EQ(radio->text(), "no text");
  // Radios get no font size from the model, so they must keep the application's font for their
  // class.
  EXPECT_EQ(radio->font().pointSizeF(), QApplication::font(radio).pointSizeF());
  EXPECT_TRUE(W("with_text").isChecked());
  EXPECT_FALSE(W("without_text").isChecked());
}

TEST_F(QtViewTest, TabMovesFocusInTabIndexOrder) {
  Show();
  QApplication::setActiveWindow(&view->MainWindow());
  W("play").setFocus();
  std::vector<std::string> order{QApplication::focusWidget()->objectName().toStdString()};
  // Four Tab presses from play must wrap back to play. The focus chain follows tab index: play 0,
  // loop10 1, stop 2, fails 3, without_text 4, with_text 5.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  // Tab passes over the disabled stop, as Qt does, and a radio group is one stop on the way.
  EXPECT_EQ(order, (std::vector<std::string>{"play", "loop10", "fails", "without_text", "play"}));
  // The disabled stop still sits in the chain after loop10; Tab only passes over it.
  EXPECT_EQ(W("loop10").nextInFocusChain(), &W("stop"));
  EXPECT_EQ(W("without_text").nextInFocusChain(), &W("with_text"));

  // Inside the group the arrow keys move by place, and what they reach is selected in the model.
  W("without_text").setFocus();
  // with_text sits at left 466, to the left of without_text at 538, so Left reaches it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), &W("with_text"));
  // Right moves back to without_text and selects it. The check looks at the model first and the
  // widgets second.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_TRUE(window.Find<RadioButton>("without_text").Value());
  EXPECT_TRUE(W("without_text").isChecked());
  EXPECT_FALSE(W("with_text").isChecked());
}

TEST_F(QtViewTest, ModelChangesReachTheWidgetsAtOnce) {
  Show();
  // No events are processed between these model calls and the checks below, so each widget must
  // change inside the model call itself.
  window.Find<PushButton>("stop").Enabled(true);
  window.Find<PushButton>("play").Enabled(false);
  window.Find<RadioButton>("without_text").Value(true);
  window.Find<RadioButton>("with_text").Enabled(false);
  // No event processing in between: the mirror is synchronous.
  EXPECT_TRUE(W("stop").isEnabled());
  EXPECT_FALSE(W("play").isEnabled());
  EXPECT_TRUE(W("without_text").isChecked());
  EXPECT_FALSE(W("with_text").isChecked());
  EXPECT_FALSE(W("with_text").isEnabled());
}

TEST_F(QtViewTest, ClicksGoThroughTheModel) {
  Show();
  // stop is still disabled here, so the click must not reach its action.
  QTest::mouseClick(&W("stop"), Qt::LeftButton);
  EXPECT_TRUE(pressed.empty()) << "a disabled button delivered a press";

  // Rebinding replaces play's action. The new action changes both buttons while the click is being
  // handled, and the widgets must already show this when mouseClick returns.
  window.Find<PushButton>("play").BindAction([this](PushButton& self) {
    pressed.push_back("play");
    self.Enabled(false);
    window.Find<PushButton>("stop").Enabled(true);
  });
  QTest::mouseClick(&W("play"), Qt::LeftButton);
  EXPECT_EQ(pressed, std::vector<std::string>{"play"});
  EXPECT_FALSE(W("play").isEnabled());
  EXPECT_TRUE(W("stop").isEnabled());

  QTest::mouseClick(&W("without_text"), Qt::LeftButton);
  EXPECT_TRUE(window.Find<RadioButton>("without_text").Value());
  EXPECT_FALSE(window.Find<RadioButton>("with_text").Value());
  EXPECT_FALSE(W("with_text").isChecked());
  // Clicking the selected radio again leaves it selected, in the model and on screen.
  QTest::mouseClick(&W("without_text"), Qt::LeftButton);
  EXPECT_TRUE(window.Find<RadioButton>("without_text").Value());
  EXPECT_TRUE(W("without_text").isChecked());

  window.Find<RadioButton>("with_text").Enabled(false);
  // with_text was disabled in the model just before this, so the click must change neither the
  // model nor the screen.
  QTest::mouseClick(&W("with_text"), Qt::LeftButton);
  EXPECT_TRUE(window.Find<RadioButton>("without_text").Value());
  EXPECT_FALSE(W("with_text").isChecked());
}

TEST_F(QtViewTest, RadioGroupsOnScreenAreTheModelsGroups) {
  toolkit::RadioGroup& other = window.NewRadioGroup();
  // The second group and its radio are added before Show, so the view builds them with the rest.
  AddRadio("solo", "solo", 620, 60, 6, other).Value(true);
  Show();
  QTest::mouseClick(&W("without_text"), Qt::LeftButton);
  EXPECT_TRUE(W("without_text").isChecked());
  EXPECT_TRUE(W("solo").isChecked()) << "a radio of another group was cleared";
  // The model may leave a group with nothing selected; the screen follows.
  window.Find<RadioButton>("solo").Value(false);
  EXPECT_FALSE(W("solo").isChecked());
  window.Find<RadioButton>("without_text").Value(false);
  EXPECT_FALSE(W("without_text").isChecked());
  EXPECT_FALSE(W("with_text").isChecked());
}

TEST_F(QtViewTest, ScreenReadersSeeEachButtonUnderItsCaption) {
  Show();
  struct Expected {
    const char* name;
    const char* caption;
    QAccessible::Role role;
    bool enabled, checked;
  };
  for (const Expected& e :
       {Expected{"play", "start", QAccessible::Button, true, false},
        Expected{"stop", "stop", QAccessible::Button, false, false},
        Expected{"fails", "R&B", QAccessible::Button, true, false},
        Expected{"with_text", "text", QAccessible::RadioButton, true, true},
        Expected{"without_text", "no text", QAccessible::RadioButton, true, false}}) {
    SCOPED_TRACE(e.name);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&W(e.name));
    ASSERT_NE(a, nullptr);
    // The accessible name is the caption as the model holds it, with a single ampersand in "R&B".
    EXPECT_EQ(a->text(QAccessible::Name), QString(e.caption));
    EXPECT_EQ(a->role(), e.role);
    EXPECT_EQ(!a->state().disabled, e.enabled);
    EXPECT_EQ(static_cast<bool>(a->state().checked), e.checked);
  }
}

// What a screen reader does over AT-SPI: the accessible actions, not mouse clicks.
TEST_F(QtViewTest, ScreenReadersPressButtonsAndChooseRadiosThroughTheModel) {
  Show();
  // An ASSERT inside this lambda ends only the lambda, not the test.
  auto act = [&](const char* name, const QString& action) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&W(name));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    ASSERT_TRUE(a->actionInterface()->actionNames().contains(action)) << name;
    a->actionInterface()->doAction(action);
  };
  // The toggle action on a radio selects it through the model, which then clears its partner.
  act("without_text", QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(window.Find<RadioButton>("without_text").Value());
  EXPECT_FALSE(window.Find<RadioButton>("with_text").Value());
  EXPECT_FALSE(W("with_text").isChecked());

  act("play", QAccessibleActionInterface::pressAction());
  // A press through the accessible action reaches the model action only later, so the test waits
  // for it for up to 5000 ms.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pressed.empty(); }, 5000));
  EXPECT_EQ(pressed, std::vector<std::string>{"play"});

  // A radio the model keeps disabled cannot be chosen, whoever asks.
  window.Find<RadioButton>("with_text").Enabled(false);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&W("with_text"));
  // with_text was disabled in the model just before this, so the toggle must leave it unselected.
  a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(window.Find<RadioButton>("with_text").Value());
  EXPECT_FALSE(W("with_text").isChecked());
}

TEST_F(QtViewTest, PumpRunsWhileAWorkerLivesAndThenStops) {
  Show();
  qtview::SchedulerPump& pump = *view->Pump();
  EXPECT_FALSE(pump.Running());
  // Start wakes the pump but must not run the coroutine inline, so turns is still 0 afterwards.
  window.Find<toolkit::Worker>("Thread1").Start();
  EXPECT_TRUE(pump.Running());
  EXPECT_EQ(turns, 0) << "Start ran the worker inline";
  // This waits up to 10 s for the single update to be delivered and the pump to stop once the
  // worker has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered == 1 && !pump.Running(); }, 10000));
  EXPECT_EQ(turns, 5);
  EXPECT_FALSE(scheduler.Active());
  // After stopping, the pass count must not move over 30 ms of event processing. A pump with
  // nothing alive runs no passes.
  const auto passes = pump.Passes();
  QTest::qWait(30);
  EXPECT_EQ(pump.Passes(), passes) << "passes ran with nothing alive";

  // A message posted with no worker running still wakes the pump and gets delivered.
  window.Find<toolkit::Worker>("Thread1").AddUserInterfaceUpdate({{"stopButton", true}});
  // Posting a message with no worker alive restarts the pump, and the pump stops again once the
  // second message is counted.
  EXPECT_TRUE(pump.Running());
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered == 2 && !pump.Running(); }, 10000));
}

// The recording's end comes from the audio thread: it must reach the event loop and give the
// waiting worker its turn, and a hinted wait must end once its time has come.
TEST_F(QtViewTest, PumpWakesForANoticeFromAnotherThreadAndForAHintedDeadline) {
  auto waiting = std::make_unique<toolkit::Worker>("Thread2", scheduler);
  std::atomic<bool> soundEnded{false};
  int phase = 0;
  waiting->BindRun([&](toolkit::Worker& self) -> toolkit::Task {
    phase = 1;
    while (!soundEnded.load()) co_await toolkit::Yield::UntilEvent();
    phase = 2;
    const double t0 = clock.Microseconds();
    while (clock.Microseconds() - t0 < 20000.0) co_await toolkit::Yield::Until(t0 + 20000.0);
    phase = 3;
    self.Stop();
  });
  // The worker is registered before Show so that the view includes it.
  toolkit::Worker& worker = static_cast<toolkit::Worker&>(window.Register(std::move(waiting)));
  Show();
  qtview::SchedulerPump& pump = *view->Pump();
  worker.Start();
  // Phase 1 means the worker is now waiting for an event, and the pump must keep running for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return phase == 1; }, 10000));
  EXPECT_TRUE(pump.Running()) << "a worker waiting on an event keeps its heartbeat";
  // The notice comes from a second thread that is joined at once. The flag and the notice are set
  // before the test waits, and the pump must pick them up from its own loop.
  std::thread([&] {
    soundEnded = true;
    scheduler.NoticeFromAnyThread();
  }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return phase == 2; }, 10000));
  // Only Advance moves the virtual clock. Advancing 20000 microseconds makes clock minus t0
  // exactly 20000, which is no longer below 20000, so the worker leaves its loop and reaches phase
  // 3.
  clock.Advance(20000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return phase == 3 && !pump.Running(); }, 10000));
  EXPECT_FALSE(scheduler.Active());
}

TEST_F(QtViewTest, MenuBarComesFromTheModelAndReachesTheApplication) {
  toolkit::MenuBar bar;
  auto menu = std::make_unique<toolkit::MenuItem>();
  // The top menu has index 2 and its item has index 1. The handler receives 1, the index of the
  // entry that was triggered.
  menu->name = "about", menu->text = "About Ostinova 3", menu->index = 2;
  auto item = std::make_unique<toolkit::MenuItem>();
  item->name = "about", item->text = "About Ostinova 3", item->index = 1;
  menu->Append(std::move(item));
  bar.Append(std::move(menu));
  toolkit::Application app(reporter);
  app.SetMenuBar(&bar);
  std::vector<int> chosen;
  app.AddMenuHandler("about", [&](int index) {
    chosen.push_back(index);
    return false;
  });
  window.SetMenuBar(&bar);
  // The application is set before Show, because the view builds the menu bar while being shown.
  platform.SetApplication(app);
  Show();

  QMenuBar* qbar = view->MainWindow().menuBar();
  ASSERT_EQ(qbar->actions().size(), 1);
  QAction* top = qbar->actions().front();
  EXPECT_EQ(top->text(), "About Ostinova 3");
  ASSERT_NE(top->menu(), nullptr);
  ASSERT_EQ(top->menu()->actions().size(), 1);
  QAction* entry = top->menu()->actions().front();
  EXPECT_EQ(entry->text(), "About Ostinova 3");
  entry->trigger();
  // Triggering returns before the handler runs, so chosen is still empty until the event loop
  // turns.
  EXPECT_TRUE(chosen.empty()) << "the handler runs after the trigger has returned";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !chosen.empty(); }, 5000));
  EXPECT_EQ(chosen, std::vector<int>{1});
  // The menu bar must sit outside the control area, which keeps the model's 730 by 440.
  EXPECT_EQ(view->ControlArea().size(), QSize(730, 440))
      << "the menu bar ate into the control area";
}

TEST_F(QtViewTest, FailuresShowInABoxThatDoesNotBlockPlaying) {
  Show();
  // One press of fails reports one failure, which must appear in a visible, non-modal box.
  QTest::mouseClick(&W("fails"), Qt::LeftButton);
  ASSERT_EQ(errors.size(), 1u);
  QMessageBox* box = view->Failures().Box();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_TRUE(box->informativeText().contains(QString::fromStdString(errors[0])));
  // With no modal widget active, the other buttons still take clicks.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // The instrument still plays, and a second failure joins the same box.
  QTest::mouseClick(&W("loop10"), Qt::LeftButton);
  QTest::mouseClick(&W("fails"), Qt::LeftButton);
  // The loop10 press between the two failures must still reach the model.
  EXPECT_EQ(pressed, (std::vector<std::string>{"fails", "loop10", "fails"}));
  EXPECT_EQ(view->Failures().Box(), box);
  EXPECT_EQ(view->Failures().Count(), 2);
  EXPECT_TRUE(box->text().contains("2"));
  // The repeated line is grouped: it appears once, marked "(2 times)", while the box's count is 2
  // and errors keeps both lines.
  EXPECT_EQ(box->informativeText().count("NilObjectFailure"), 1) << "the same line, listed once";
  EXPECT_TRUE(box->informativeText().contains("(2 times)"));
  EXPECT_EQ(errors.size(), 2u) << "standard error has each press";
}

TEST_F(QtViewTest, MessageBoxIsModalAndReturnsWhenDismissed) {
  Show();
  QString shown;
  bool modal = false;
  // ShowMessageBox blocks inside the box's own loop. This zero-delay timer fires inside that loop,
  // finds the active modal box, records it and accepts it, which lets the call return.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = box->text();
    modal = box->isModal();
    box->accept();
  });
  platform.ShowMessageBox("Ostinova 3\n\n<b>plain</b> £0.49");
  EXPECT_TRUE(modal);
  // The text must come back exactly as the UTF-8 string passed in, markup characters and the pound
  // sign included.
  EXPECT_EQ(shown, QString::fromUtf8("Ostinova 3\n\n<b>plain</b> £0.49"));
}

TEST_F(QtViewTest, LateStartupRunsOnceTheLoopTurns) {
  int ran = 0;
  // Registering the callback must not run it.
  platform.AtLateStartup([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  QApplication::processEvents();
  QApplication::processEvents();
  // After two turns of the event loop, the callback has still run only once.
  EXPECT_EQ(ran, 1);
}

}  // namespace
