// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "app/about.h"
#include "harness.h"

namespace {

// The About box as the performer reads it, byte for byte: fifteen lines, "\n" between them
// (the native line end here), none after the last. The apostrophe and the pound sign are the
// UTF-8 bytes of U+2019 and U+00A3.
const std::vector<std::string> kAboutLines = {
    "Ostinova 3",
    "",
    "Ostinova 3 is based on a piano duet that I composed some time ago. ",
    "The original piece had one person playing a repeating 24 bar pattern whilst the other player "
    "made selections from 14 small cells of music. The decision about how the piece worked were "
    "made entirely by the second player (when to play, when not to play, when to repeat a cell "
    "continuously, when to play it just the once and so on).",
    "This process is replicated in the Ostinova 3. The play button starts the 24 bar repeating "
    "pattern, pressing any of the other buttons will play the numbered cell once or repeat it "
    "until "
    "it is stopped. Once a cell is repeating it is not possible to play another cell until the "
    "first "
    "one is stopped. Similarly there is a short delay once a single cell button has been pressed "
    "to "
    "allow that cell to finish before another can be played. (If you\xE2\x80\x99re very quick you "
    "can get a tiny overlap, my intention was to make it possible to play one single cell "
    "immediately after another and there was a necessary compromise on the timing of this, "
    "particularly when the small cells are selected).",
    "The 24 bar pattern will run indefinitely until stopped by the user.",
    " ",
    "Music and program: the Ostinova 3 project",
    "hello@ostinova.example",
    "https://ostinova.example/",
    " ",
    "Thanks for listening to this ostinova.",
    "If you enjoyed it and would like to make a donation of 49p (\xC2\xA3"
    "0.49) then please visit",
    "https://ostinova.example/donate",
    "Thank you.",
};

std::string ExpectedAbout() {
  std::string text;
  for (std::size_t i = 0; i < kAboutLines.size(); ++i)
    text += (i == 0 ? "" : "\n") + kAboutLines[i];
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

TEST(AboutText, IsTheFifteenLinesByteForByte) {
  ASSERT_STREQ(app::NativeLineEnd(), "\n");
  const std::string text = app::AboutText();
  // Line by line first, so a mismatch names its line; then the whole, which also pins the line
  // ends: no "\r", fourteen of them, none trailing.
  const std::vector<std::string> lines = SplitLines(text);
  ASSERT_EQ(lines.size(), kAboutLines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], kAboutLines[i]) << "line " << i + 1;
  EXPECT_EQ(text, ExpectedAbout());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

// Enabled and Value of every control, to show that the box changes none.
std::map<std::string, std::string> Controls(fixture::Harness& h) {
  std::map<std::string, std::string> out;
  for (const toolkit::Control* c : h.w().Controls()) {
    if (auto* radio = dynamic_cast<const toolkit::RadioButton*>(c)) {
      out[c->Name()] = std::to_string(radio->Enabled()) + std::to_string(radio->Value());
    } else if (auto* visible = dynamic_cast<const toolkit::VisibleControl*>(c)) {
      out[c->Name()] = std::to_string(visible->Enabled());
    }
  }
  return out;
}

// The box opens through the toolkit's menu dispatch, as a performer's choice reaches it.
struct Menu : ::testing::Test {
  fixture::Harness h;

  toolkit::MenuBar& Bar() { return *h.program.Application().MenuBarOf(); }
  const toolkit::MenuItem& TheMenu() { return *Bar().Children().at(0); }
  const toolkit::MenuItem& TheItem() { return *TheMenu().Children().at(0); }

  // Every flag of both entries, so a later change anywhere shows.
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (const toolkit::MenuItem* e : {&TheMenu(), &TheItem()}) {
      out.push_back(e->name + "|" + e->text + "|" + std::to_string(e->index) + "|" +
                    std::to_string(e->autoEnable) + std::to_string(e->visible) + "|" + e->shortcut +
                    "|" + std::to_string(e->Children().size()));
    }
    return out;
  }
};

TEST_F(Menu, OneMenuWithOneItemSharedByTheApplicationAndTheWindow) {
  ASSERT_EQ(Bar().Children().size(), 1u);
  ASSERT_EQ(TheMenu().Children().size(), 1u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"about|About Ostinova 3|2|11||1",
                                                 "about|About Ostinova 3|1|11||0"}));

  toolkit::MenuBar* shared = &h.program.SharedMenuBar();
  EXPECT_EQ(h.program.Application().MenuBarOf(), shared);
  EXPECT_EQ(h.w().MenuBarOf(), shared);
  EXPECT_NE(dynamic_cast<app::MenuBar1*>(shared), nullptr);
  EXPECT_EQ(h.w().about(1), &TheItem());
  EXPECT_EQ(h.w().about(2), &TheMenu());
}

TEST_F(Menu, TheIndexChangesNothingAndTheAnswerIsAlwaysFalse) {
  const std::string expected = ExpectedAbout();
  for (int index : {1, 2, 0, -1, 3, INT_MAX, INT_MIN}) {
    h.platform.messageBoxes.clear();
    EXPECT_FALSE(h.program.Application()._about_Action(index)) << index;
    EXPECT_EQ(h.platform.messageBoxes, std::vector<std::string>{expected}) << index;
  }
  // Through the dispatch the index is the chosen entry's own; both entries open the same box.
  h.platform.messageBoxes.clear();
  EXPECT_FALSE(h.program.Application().Choose(TheItem()));
  EXPECT_FALSE(h.program.Application().Choose(TheMenu()));
  EXPECT_EQ(h.platform.messageBoxes, (std::vector<std::string>{expected, expected}));
  EXPECT_TRUE(h.reports.empty());
}

// The box is modal for the performer, not for the music: whatever plays goes on untouched, and
// no sound is opened, played or stopped, no control changes and no worker is started.
TEST(MenuDuringAPerformance, TheBoxOpensWithoutTouchingASoundOrAControl) {
  struct Case {
    const char* what;
    bool withText;
    std::vector<std::string> presses;
  };
  const std::vector<Case> cases = {
      {"the pattern", false, {"play"}},
      {"the pattern and a cell in its lock-out", false, {"play", "part3"}},
      {"the pattern and a repeating cell", false, {"play", "loop5"}},
      {"the text version", true, {"play"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::Harness run;
    (c.withText ? run.w().with_text() : run.w().without_text()).Value(true);
    for (const std::string& press : c.presses) ASSERT_TRUE(run.Press(press));
    run.Pass();  // the workers have begun and are waiting
    run.TakeLog();
    const auto controlsBefore = Controls(run);
    const auto opensBefore = run.source.opens;
    const bool aliveBefore = run.scheduler.Active();

    const toolkit::MenuItem& item =
        *run.program.Application().MenuBarOf()->Children()[0]->Children()[0];
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(run.program.Application().Choose(item));

    EXPECT_EQ(run.TakeLog(), fixture::Log{});
    EXPECT_EQ(run.platform.messageBoxes, std::vector<std::string>(3, ExpectedAbout()));
    EXPECT_EQ(run.source.opens, opensBefore);
    EXPECT_EQ(run.scheduler.Active(), aliveBefore);
    EXPECT_EQ(Controls(run), controlsBefore);
    EXPECT_TRUE(run.reports.empty());
  }
}

// After a whole performance the entries read as they did at launch.
TEST_F(Menu, TheEntriesAreTheSameAfterAPerformance) {
  const std::vector<std::string> atLaunch = Entries();
  const std::map<std::string, std::string> controlsAtLaunch = Controls(h);
  h.w().without_text().Value(true);
  for (const char* press : {"play", "part1", "loop2", "stop2", "stop", "play"}) {
    h.Press(press);
    h.RunIdle();
  }
  h.TakeLog();
  const std::map<std::string, std::string> playing = Controls(h);
  EXPECT_NE(playing, controlsAtLaunch);
  EXPECT_FALSE(h.program.Application().Choose(TheItem()));
  EXPECT_EQ(Controls(h), playing);
  EXPECT_TRUE(h.TakeLog().empty());
  EXPECT_EQ(Entries(), atLaunch);
}

}  // namespace
