// SPDX-License-Identifier: GPL-3.0-or-later
// The count of linked others on the real window: peers of a fake session join and leave, their
// news crosses to the main thread as the program's does, and the window follows.

#include "platform/qt/link_count.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "ensemble/ensemble.h"
#include "fake_link.h"
#include "harness.h"
#include "performance/cells.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/window_view.h"

namespace {

// Kept at namespace scope so the argument count and vector outlive every platform built from them.
int argc = 1;
char arg0[] = "link_count_test";
char* argv[] = {arg0, nullptr};

struct LinkCountTest : testing::Test {
  // Builds the window first, then the counter on it, then the ensemble. The ensemble's hooks call
  // into both, so it has to come last. The guide names each cell's worker and three buttons by the
  // cell's number: cell 3 gives Thread3, part3, loop3 and stop3.
  LinkCountTest() {
    platform.InitializeToolkit();
    qtview::MarksGuide guide;
    for (const performance::Cell& cell : performance::Cells()) {
      const std::string n = std::to_string(cell.number);
      guide.cells.push_back({"Thread" + n, "part" + n, "loop" + n, "stop" + n});
    }
    guide.startButton = "play";
    guide.textStatusOn = "stop";
    view = std::make_unique<qtview::WindowView>(h.w(), nullptr, std::move(guide));
    view->MainWindow().show();
    // Made after the window is shown and before the ensemble exists, so the others hook never
    // finds count null.
    count = new qtview::LinkCount(*view, "play", {});
    ensemble::Ensemble::Hooks hooks;
    hooks.post = qtview::PostToMain;
    hooks.press = [this](const std::string& name) { h.Press(name); };
    // Each change in the number of others reaches the counter as that number plus its sentence.
    // For 2 the test expects "Link +2" and "linked with 2 others".
    hooks.others = [this](std::size_t n) {
      count->Show(n, QString::fromStdString(ensemble::LinkedDescription(n)));
    };
    band = std::make_unique<ensemble::Ensemble>(peer, clock, h.w(), hooks);
  }
  // Ends the session in the destructor's body, before any member is destroyed, so no hook runs
  // against a fixture that is half torn down.
  ~LinkCountTest() override { band.reset(); }

  // The counter's sentence is read back from the start button's accessible description, where the
  // test expects it to land.
  QString Description() { return view->Widget("play")->accessibleDescription(); }

  fixture::Harness h;
  qtview::QtPlatform platform{argc, argv};
  std::unique_ptr<qtview::WindowView> view;
  qtview::LinkCount* count = nullptr;  // the view's stage owns it
  fixture::FakeNetwork net;
  fixture::FakePeer peer{net};
  // The session's clock reads the fake network's time, so time moves only when the test moves
  // net.now.
  ensemble::FrameClock clock{[this] { return net.now; }, 44100};
  std::unique_ptr<ensemble::Ensemble> band;
};

// Each FakePeer on net stands for one other. Pushing one joins it and popping one destroys it,
// which is its leaving. The steps 1, 2, 1, 0 pass through the singular, the plural and the empty
// wording.
TEST_F(LinkCountTest, CountAndDescriptionFollowJoinsAndLeaves) {
  struct Step {
    int peersAfter;  // besides ours
    const char* text;
    const char* description;
  };
  std::vector<std::unique_ptr<fixture::FakePeer>> others;
  const Step steps[] = {{1, "Link +1", "linked with 1 other"},
                        {2, "Link +2", "linked with 2 others"},
                        {1, "Link +1", "linked with 1 other"},
                        {0, "Link", "linked, no others yet"}};
  for (const Step& step : steps) {
    while (static_cast<int>(others.size()) < step.peersAfter)
      others.push_back(std::make_unique<fixture::FakePeer>(net));
    while (static_cast<int>(others.size()) > step.peersAfter) others.pop_back();
    // The news is posted from the session's side; the window hears it when the loop turns.
    QApplication::processEvents();
    // The check runs only after processEvents, because the session's news arrives through
    // PostToMain and not directly.
    EXPECT_EQ(count->Text().toStdString(), step.text);
    EXPECT_EQ(Description().toStdString(), step.description);
  }
}

TEST_F(LinkCountTest, PaintedBesideTheBeatWithoutCoveringAControl) {
  const QRect placed = count->geometry();
  // The counter ignores the mouse and takes no focus, so it can never take a click or a key from a
  // control under it.
  EXPECT_TRUE(count->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(count->focusPolicy(), Qt::NoFocus);
  EXPECT_GE(placed.left(), view->TheStage().BeatRow().right());
  // The width must fit a two-digit count, so that "Link +12" is not clipped.
  EXPECT_GE(placed.width(), count->fontMetrics().horizontalAdvance(QStringLiteral("Link +12")));
  for (const char* name : {"play", "stop", "with_text", "without_text", "part1", "loop1"}) {
    // Names that have no widget in this window are skipped, not failed.
    if (const QWidget* w = view->Widget(name)) {
      EXPECT_FALSE(placed.intersects(w->geometry())) << name;
    }
  }
}

}  // namespace
