// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QTest>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/catalogue.h"
#include "app/input_map.h"
#include "harness.h"
#include "platform/qt/qt_platform.h"

namespace {

// Kept at namespace scope so the argument count and vector outlive every platform built from them.
int argc = 1;
char arg0[] = "input_view_test";
char* argv[] = {arg0, nullptr};

// Counts the keys, other than modifiers, that reach a widget's own handling.
struct KeySpy : QObject {
  int keys = 0;
  // Always returns false, so the spy only watches and the key still reaches the widget. Modifier
  // presses are left out because a chord sent with modifiers also delivers presses of the modifier
  // keys.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Meta &&
        key != Qt::Key_Alt) {
      ++keys;
    }
    return false;
  }
};

// The whole program headless, seen through the real Qt window with the keyboard wired in.
struct Played {
  fixture::Harness h;
  std::vector<std::string> pressed;
  // Declared after the model, so its widgets and QApplication go first.
  qtview::QtPlatform platform{argc, argv};
  qtview::WindowView* view = nullptr;

  // The key map is installed before the toolkit starts. With recordPresses, every push button's
  // action just appends its name to pressed, so a test sees exactly which buttons fired. The
  // window must be exposed and active before a simulated key goes anywhere.
  explicit Played(bool keys = true, bool recordPresses = false) {
    if (keys) platform.PlayFromKeys(app::ControlForKey);
    platform.InitializeToolkit();
    if (recordPresses) {
      for (toolkit::Control* c : h.w().Controls()) {
        if (c->Kind() != toolkit::ControlKind::PushButton) continue;
        auto& b = static_cast<toolkit::PushButton&>(*c);
        b.BindAction([this](toolkit::PushButton& self) { pressed.push_back(self.Name()); });
      }
    }
    platform.ShowWindow(h.w());
    view = platform.View();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view->MainWindow()));
    QApplication::setActiveWindow(&view->MainWindow());
  }

  // Dereferences without a check, so the name must belong to a widget in the window.
  QAbstractButton& W(const std::string& name) { return *view->Widget(name); }
  // Sets every push button's enabled state through the model, so keys can be checked without the
  // performance's lock-outs in the way.
  void EnableAll(bool on) {
    for (toolkit::Control* c : h.w().Controls()) {
      if (c->Kind() == toolkit::ControlKind::PushButton)
        static_cast<toolkit::PushButton&>(*c).Enabled(on);
    }
  }
  QWidget* Focus() {
    QWidget* f = QApplication::focusWidget();
    // Falls back to the main window when nothing has focus, so a key is always sent to something.
    return f != nullptr ? f : &view->MainWindow();
  }
  // A press and release as the keyboard sends them, to whatever has the focus.
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(Focus(), Qt::Key(key), mods);
  }
  // Builds the raw event itself so it can set the auto-repeat flag and the timestamp, which
  // keyClick cannot do. It returns whether anything accepted the event.
  bool Send(QEvent::Type type, int key, Qt::KeyboardModifiers mods, bool autoRepeat,
            quint64 timestamp = 0) {
    QKeyEvent e(type, key, mods, QString(), autoRepeat);
    e.setTimestamp(timestamp);
    QApplication::sendEvent(Focus(), &e);
    return e.isAccepted();
  }
};

// Qt's key codes for digits and capital letters run in order. "7" gives Key_0 + 7, and "Q" gives
// Key_A + 16, which is Key_Q. Any other place is assumed to start with a capital letter.
int QtKey(std::string_view place) {
  if (place == "Escape") return Qt::Key_Escape;
  if (place[0] >= '0' && place[0] <= '9') return Qt::Key_0 + (place[0] - '0');
  return Qt::Key_A + (place[0] - 'A');
}

Qt::KeyboardModifiers QtMods(app::KeyModifier m) {
  if (m == app::KeyModifier::Shift) return Qt::ShiftModifier;
  // Command goes out as Qt's ControlModifier, which is what Qt reports for the Command key on
  // macOS.
  if (m == app::KeyModifier::Command) return Qt::ControlModifier;
  return Qt::NoModifier;
}

// Focus moves through four different widgets as the bindings are walked. Each key must fire its
// own control once, and the focused widget's own handling must see no key at all.
TEST(KeyPlayer, EachKeyPressesExactlyItsButtonWhateverHasFocusAndTypesIntoNothing) {
  Played p(true, true);
  p.EnableAll(true);
  const std::vector<std::string> focus = {"without_text", "play", "loop10", "stop14"};
  std::size_t i = 0;
  for (const app::KeyBinding& b : app::KeyBindings()) {
    QAbstractButton& focused = p.W(focus[i++ % focus.size()]);
    focused.setFocus();
    KeySpy spy;
    focused.installEventFilter(&spy);
    p.pressed.clear();
    p.Key(QtKey(b.key), QtMods(b.modifier));
    EXPECT_EQ(p.pressed, std::vector<std::string>{std::string(b.control)}) << b.key;
    EXPECT_EQ(spy.keys, 0) << b.key << " reached the focused "
                           << focused.objectName().toStdString();
    // The filter is removed before the spy on the stack goes out of scope.
    focused.removeEventFilter(&spy);
  }
  // With nothing focused the window itself takes the key.
  p.view->MainWindow().setFocus();
  p.pressed.clear();
  p.Key(Qt::Key_S);
  EXPECT_EQ(p.pressed, std::vector<std::string>{"play"});
}

TEST(KeyPlayer, AKeyAimedAtADisabledButtonDoesNothing) {
  // With the defaults, keys are on and the program's real handlers run. TakeLog then clears
  // whatever the launch logged.
  Played p;
  p.h.TakeLog();
  p.W("play").setFocus();
  // At launch only start is enabled: cell keys and stop reach no handler and change nothing.
  for (int key : {Qt::Key_1, Qt::Key_Q, Qt::Key_Escape}) {
    for (auto mods : {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier}) {
      // Nine chords in all: three keys, each plain, with Shift and with Control.
      p.Key(key, mods);
    }
  }
  EXPECT_TRUE(p.h.TakeLog().empty());
  EXPECT_TRUE(p.h.reports.empty());
  EXPECT_EQ(QApplication::focusWidget(), &p.W("play"));

  // Once started, the same keys play, and the lock-outs hold as for the mouse.
  p.h.w().without_text().Value(true);
  // S is start's key once a version has been chosen. Shift with a digit repeats that cell and
  // Control with it stops the cell.
  p.Key(Qt::Key_S);
  EXPECT_TRUE(p.h.Enabled("part1"));
  p.Key(Qt::Key_3, Qt::ShiftModifier);
  EXPECT_TRUE(p.h.Sound("part3repeat")->Looping());
  p.h.TakeLog();
  p.Key(Qt::Key_4);
  p.Key(Qt::Key_4, Qt::ShiftModifier);
  EXPECT_TRUE(p.h.TakeLog().empty()) << "cell 4 is locked while cell 3 loops";
  p.Key(Qt::Key_3, Qt::ControlModifier);
  EXPECT_FALSE(p.h.Sound("part3repeat")->Looping());
}

TEST(KeyPlayer, AHeldKeyPressesOnceHoweverItRepeats) {
  Played p(true, true);
  p.EnableAll(true);
  p.W("play").setFocus();
  // Shift+5 presses loop5 and begins the hold.
  p.Send(QEvent::KeyPress, Qt::Key_5, Qt::ShiftModifier, false);
  // Repeats the platform marks, and one it does not.
  EXPECT_TRUE(p.Send(QEvent::KeyRelease, Qt::Key_5, Qt::ShiftModifier, true));
  EXPECT_TRUE(p.Send(QEvent::KeyPress, Qt::Key_5, Qt::ShiftModifier, true));
  EXPECT_TRUE(p.Send(QEvent::KeyPress, Qt::Key_5, Qt::ShiftModifier, false));
  EXPECT_EQ(p.pressed, std::vector<std::string>{"loop5"});
  // Shift let go while 5 is still held: still the same hold.
  p.Send(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, true);
  EXPECT_EQ(p.pressed, std::vector<std::string>{"loop5"});

  // A real release and then a fresh press start a new hold. With no modifier the press fires
  // part5.
  p.Send(QEvent::KeyRelease, Qt::Key_5, Qt::NoModifier, false);
  p.Send(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, false);
  EXPECT_EQ(p.pressed, (std::vector<std::string>{"loop5", "part5"}));
}

TEST(KeyPlayer, ARepeatThatComesAsAnUnmarkedReleaseAndPressAtOneTimeStaysSilent) {
  Played p(true, true);
  p.EnableAll(true);
  p.W("play").setFocus();
  // The first press fires part2 at time 1000.
  p.Send(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, false, 1000);
  // X's repeat as Qt passes it on when it cannot pair the two in time.
  for (quint64 t = 1500; t <= 1700; t += 40) {
    p.Send(QEvent::KeyRelease, Qt::Key_2, Qt::NoModifier, false, t);
    p.Send(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, false, t);
  }
  EXPECT_EQ(p.pressed, std::vector<std::string>{"part2"});
  // Let go, and a press a moment later is a new one.
  p.Send(QEvent::KeyRelease, Qt::Key_2, Qt::NoModifier, false, 1800);
  // The release at 1800 and the press at 1950 have different times, so the press is a new one.
  p.Send(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, false, 1950);
  EXPECT_EQ(p.pressed, (std::vector<std::string>{"part2", "part2"}));
}

// Tab, Space, Return and the arrows, walked over the window, recorded as focus and selection.
std::vector<std::string> Navigate(bool keys) {
  // The same walk runs with the key map on and off. It records the focus and the radio and start
  // states after each step, so the two traces can be compared.
  Played p(keys);
  p.h.w().without_text().Value(true);
  std::vector<std::string> trace;
  auto note = [&](const char* what) {
    trace.push_back(std::string(what) + " " + p.Focus()->objectName().toStdString() +
                    " with_text=" + std::to_string(p.h.w().with_text().Value()) +
                    " play=" + std::to_string(p.h.Enabled("play")) +
                    " part1=" + std::to_string(p.h.Enabled("part1")));
  };
  p.W("play").setFocus();
  note("start");
  for (int i = 0; i < 3; ++i) {
    p.Key(Qt::Key_Tab);
    note("tab");
  }
  p.Key(Qt::Key_Backtab, Qt::ShiftModifier);
  note("backtab");
  p.W("with_text").setFocus();
  p.Key(Qt::Key_Right);
  note("right");
  p.Key(Qt::Key_Left);
  note("left");
  p.Key(Qt::Key_Space);
  note("space on a radio");
  p.W("play").setFocus();
  // Space on the focused start button presses it. Start then disables itself, which the last trace
  // entry shows as play=0.
  p.Key(Qt::Key_Space);
  note("space on start");
  p.Key(Qt::Key_Tab);
  p.Key(Qt::Key_Return);
  note("return");
  return trace;
}

TEST(KeyPlayer, TabSpaceReturnArrowsAndTheRadioButtonsBehaveAsWithoutIt) {
  // Identical traces show that installing the keys leaves Tab, Space, Return and arrow handling
  // untouched.
  const std::vector<std::string> without = Navigate(false);
  const std::vector<std::string> with = Navigate(true);
  EXPECT_EQ(with, without);
  // And the walk did something: Space on start started.
  EXPECT_NE(with.back().find("play=0"), std::string::npos) << with.back();
}

TEST(KeyPlayer, KeysBelongToTheInstrumentsWindowAlone) {
  Played p(true, true);
  p.EnableAll(true);
  QWidget other;
  other.show();
  KeySpy spy;
  other.installEventFilter(&spy);
  // A window outside the instrument gets S the ordinary way: its spy counts it and nothing is
  // pressed.
  QTest::keyClick(&other, Qt::Key_S);
  EXPECT_TRUE(p.pressed.empty());
  EXPECT_EQ(spy.keys, 1);
  // Alt and Meta chords are the desktop's and the menus', and so are keys the menu bar has.
  p.W("play").setFocus();
  p.Key(Qt::Key_S, Qt::AltModifier);
  p.Key(Qt::Key_1, Qt::MetaModifier);
  QMenuBar* bar = p.view->MainWindow().menuBar();
  bar->setFocus(Qt::MenuBarFocusReason);
  // A key sent while the menu bar has focus is left to the menu bar.
  QTest::keyClick(bar, Qt::Key_S);
  EXPECT_TRUE(p.pressed.empty());
}

TEST(KeyPlace, NamesTheKeysPlaceWhateverItTypes) {
  QApplication app(argc, argv);  // a key event belongs to the application's keyboard
  struct Case {
    const char* platform;
    int key;
    Qt::KeyboardModifiers mods;
    quint32 scanCode, virtualKey;
    std::string_view place;
  };
  const std::vector<Case> cases = {
      {"xcb", Qt::Key_Exclam, Qt::ShiftModifier, 10, 0x21, "1"},  // Shift+1 on a US layout
      {"xcb", Qt::Key_A, Qt::NoModifier, 24, 0x61, "Q"},          // AZERTY's A sits where Q is
      {"xcb", Qt::Key_Z, Qt::NoModifier, 29, 0x7a, "Y"},          // QWERTZ
      {"xcb", Qt::Key_Escape, Qt::NoModifier, 9, 0xff1b, "Escape"},
      {"xcb", Qt::Key_1, Qt::KeypadModifier, 87, 0xffb1, ""},  // the keypad's 1 is no cell
      {"wayland", Qt::Key_Ampersand, Qt::NoModifier, 10, 0x26, "1"},
      {"windows", Qt::Key_Exclam, Qt::ShiftModifier, 0x02, 0x31, "1"},
      {"windows", Qt::Key_U, Qt::NoModifier, 0x16, 0x55, "U"},
      {"cocoa", Qt::Key_1, Qt::ControlModifier, 0, 0x12, "1"},
      {"cocoa", Qt::Key_S, Qt::NoModifier, 0, 0x01, "S"},
      {"offscreen", Qt::Key_7, Qt::ShiftModifier, 0, 0, "7"},
      {"offscreen", Qt::Key_Tab, Qt::NoModifier, 0, 0, ""},
      {"offscreen", Qt::Key_3, Qt::KeypadModifier, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // The event carries the native scan code and virtual key, with no native modifiers. KeyPlace
    // is given the platform name to read them by.
    QKeyEvent e(QEvent::KeyPress, c.key, c.mods, c.scanCode, c.virtualKey, 0);
    // An empty place means the key is no cell's key, such as Tab or a keypad digit.
    EXPECT_EQ(qtview::KeyPlace(e, QString::fromLatin1(c.platform)), c.place)
        << c.platform << " " << c.scanCode;
  }
}

TEST(MidiPresses, NotesFromAnotherThreadPressOnTheMainThreadAndOnlyEnabledButtons) {
  Played p;
  p.h.w().without_text().Value(true);
  p.h.TakeLog();
  const auto mainThread = std::this_thread::get_id();
  std::thread::id handlerThread;
  // Rebinding loop2 records which thread its handler runs on.
  p.h.w().Find<toolkit::PushButton>("loop2").BindAction(
      [&](toolkit::PushButton&) { handlerThread = std::this_thread::get_id(); });
  auto fromMidi = [&](int note) {
    // The thread is joined before the loop turns, so the posted press is already queued when
    // processEvents runs. Capturing by reference is sound because the thread ends inside the
    // lambda.
    std::thread([&] { p.platform.PressSoon(std::string(app::ControlForNote(note))); }).join();
    QApplication::processEvents();
  };
  fromMidi(44);  // loop1, still locked
  EXPECT_TRUE(p.h.TakeLog().empty());
  fromMidi(43);  // start
  EXPECT_TRUE(p.h.Sound("lefthands")->Looping());
  fromMidi(45);  // loop2
  EXPECT_EQ(handlerThread, mainThread);
}

TEST(MidiPresses, NotesWhileTheAboutBoxIsOpenPressNothingAndAreNotReplayed) {
  Played p;
  p.h.w().without_text().Value(true);
  auto fromMidi = [&](int note) {
    std::thread([&] { p.platform.PressSoon(std::string(app::ControlForNote(note))); }).join();
    QApplication::processEvents();
  };
  bool sawModal = false;
  // The timer fires inside the message box's own event loop. The note therefore arrives while the
  // box is modal, and the timer then closes the box.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    sawModal = box != nullptr;
    fromMidi(43);  // start
    EXPECT_TRUE(p.h.Enabled("play")) << "a note pressed start behind the About box";
    if (box != nullptr) box->accept();
  });
  // Blocks until the timer's lambda accepts the box.
  p.platform.ShowMessageBox("About Ostinova 3");
  ASSERT_TRUE(sawModal);
  QApplication::processEvents();
  EXPECT_TRUE(p.h.Enabled("play")) << "the note came back when the box closed";
  // The sound may not exist yet if nothing ever started it, so null counts as not looping.
  EXPECT_FALSE(p.h.Sound("lefthands") != nullptr && p.h.Sound("lefthands")->Looping());
  fromMidi(43);
  EXPECT_TRUE(p.h.Sound("lefthands")->Looping()) << "notes play again once the box is gone";
}

TEST(MidiPresses, AMailboxNotOpenDropsWhatIsPosted) {
  QApplication app(argc, argv);
  std::vector<std::string> pressed;
  {
    // Posts made before Open or after Close are dropped. Close also drops "stop" and "part1",
    // which were posted while the box was open but not yet delivered. Only "part3" is delivered,
    // when the loop turns, before the box is destroyed.
    qtview::PressMailbox box([&](const std::string& n) { pressed.push_back(n); });
    box.Post("play");
    box.Open();
    box.Post("stop");
    box.Post("part1");
    box.Close();
    box.Post("part2");
    box.Open();
    box.Post("part3");
    QApplication::processEvents();
  }
  EXPECT_EQ(pressed, (std::vector<std::string>{"part3"}));
}

TEST(InputLeavesTheWindowAlone, TheCatalogueAndTheMenuAreAsWithoutIt) {
  // The shape lists the controls' names, the menus with their items, and the count of widgets in
  // the control area and of actions in the window.
  auto shape = [](bool keys) {
    Played p(keys);
    std::vector<std::string> s;
    for (const toolkit::Control* c : p.h.w().Controls()) s.push_back(c->Name());
    for (QAction* a : p.view->MainWindow().menuBar()->actions()) {
      s.push_back("menu " + a->text().toStdString());
      if (a->menu() != nullptr) {
        for (QAction* item : a->menu()->actions()) s.push_back("  " + item->text().toStdString());
      }
    }
    s.push_back("widgets " + std::to_string(p.view->ControlArea().findChildren<QWidget*>().size()));
    s.push_back("actions " + std::to_string(p.view->MainWindow().findChildren<QAction*>().size()));
    return s;
  };
  const std::vector<std::string> with = shape(true);
  EXPECT_EQ(with, shape(false));
  // The shape must start with the catalogue's names, in catalogue order.
  ASSERT_GE(with.size(), app::kCatalogueSize);
  for (std::size_t i = 0; i < app::kCatalogueSize; ++i)
    EXPECT_EQ(with[i], app::Catalogue()[i].name);
}

}  // namespace
