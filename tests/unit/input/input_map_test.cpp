// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/input_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/catalogue.h"
#include "harness.h"

namespace {

using app::KeyModifier;
using fixture::Harness;

// Collects the names of catalogue rows that are push buttons, the set that both layouts must
// cover.
std::set<std::string> PushButtons() {
  std::set<std::string> names;
  for (const auto& row : app::Catalogue()) {
    if (row.kind == toolkit::ControlKind::PushButton) names.insert(row.name);
  }
  return names;
}

const app::CatalogueRow& RowOf(std::string_view name) {
  for (const auto& row : app::Catalogue()) {
    if (row.name == name) return row;
  }
  // Throwing makes a binding to a name missing from the catalogue fail the test rather than read a
  // wrong row.
  throw std::runtime_error("no row " + std::string(name));
}

// Turns a binding's modifier into the two flags ControlForKey takes, so the lookup is checked
// against the binding table.
std::string Control(const app::KeyBinding& b) {
  return std::string(app::ControlForKey(b.key, b.modifier == KeyModifier::Shift,
                                        b.modifier == KeyModifier::Command));
}

TEST(KeyLayout, ReachesEachOfTheFortyFourButtonsByExactlyOneKey) {
  std::map<std::string, int> reached;
  std::set<std::pair<std::string_view, KeyModifier>> chords;
  for (const app::KeyBinding& b : app::KeyBindings()) {
    ++reached[std::string(b.control)];
    // emplace reports false when the same key and modifier pair was already bound.
    EXPECT_TRUE(chords.emplace(b.key, b.modifier).second) << b.key << " bound twice";
    EXPECT_EQ(Control(b), b.control) << b.key;
  }
  const std::set<std::string> buttons = PushButtons();
  ASSERT_EQ(buttons.size(), 44u);
  // Each button must be reached by exactly one binding.
  for (const std::string& name : buttons) EXPECT_EQ(reached[name], 1) << name;
  // Since every button has an entry, equal sizes also mean no binding names a control outside the
  // buttons.
  EXPECT_EQ(reached.size(), buttons.size());
}

TEST(KeyLayout, ACellsThreeButtonsShareOneKeyAndNavigationKeysStayFree) {
  // The key bound to a cell's part button is looked up in the table, then tried with Shift and
  // with Command.
  for (int cell = 1; cell <= 14; ++cell) {
    std::string key;
    for (const app::KeyBinding& b : app::KeyBindings()) {
      if (b.control == "part" + std::to_string(cell)) key = b.key;
    }
    EXPECT_EQ(app::ControlForKey(key, true, false), "loop" + std::to_string(cell));
    EXPECT_EQ(app::ControlForKey(key, false, true), "stop" + std::to_string(cell));
    // Both modifiers at once are a slip, not a fourth button.
    EXPECT_EQ(app::ControlForKey(key, true, true), "");
  }
  // Navigation keys give no control, with or without Shift.
  for (const char* key : {"Tab", "Space", "Return", "Left", "Right", "Up", "Down"}) {
    for (bool shift : {false, true}) EXPECT_EQ(app::ControlForKey(key, shift, false), "") << key;
  }
}

// Notes of the grid: 36 at its bottom-left, rows of eight upwards.
int Row(int note) {
  // For example, note 36 is row 0 and column 0, and note 45 is row 1 and column 1.
  return (note - 36) / 8;
}
int Column(int note) {
  return (note - 36) % 8;
}

TEST(NoteLayout, TheGridRepeatsTheWindowRowByRowAndReachesEveryButton) {
  std::set<std::string> reached;
  std::map<int, int> topOfRow;
  for (const app::NoteBinding& b : app::NoteBindings()) {
    ASSERT_GE(b.note, 36);
    // From note 36, 64 notes fill the eight rows of eight.
    ASSERT_LT(b.note, 36 + 64) << "off an 8x8 grid";
    EXPECT_EQ(app::ControlForNote(b.note), b.control);
    reached.insert(std::string(b.control));
    const app::CatalogueRow& row = RowOf(b.control);
    // Column 7 holds only play and stop, so its notes are left out of the window-position checks.
    if (Column(b.note) == 7) {
      EXPECT_TRUE(b.control == "play" || b.control == "stop") << b.note;
      continue;
    }
    // Column k is the window's column k; a grid row is one row of the window.
    EXPECT_EQ(row.left, 30 + 100 * Column(b.note)) << b.note;
    // The first note seen in a grid row fixes that row's top. Every later note in the row must
    // match it.
    auto [it, fresh] = topOfRow.emplace(Row(b.note), row.top);
    EXPECT_EQ(it->second, row.top) << b.note;
  }
  EXPECT_EQ(reached, PushButtons());
  // Rows upwards follow the window downwards.
  int lastTop = 0;
  // std::map visits rows in ascending order, so tops must rise as rows go up. lastTop starts at 0,
  // so the first top must be above it.
  for (const auto& [row, top] : topOfRow) {
    EXPECT_GT(top, lastTop) << "row " << row;
    lastTop = top;
  }
}

TEST(NoteLayout, A25KeyKeyboardReachesHalfTheCellsAndTheTransportAtEachOctaveShift) {
  // An octave below its usual C3-C5 for cells 1-7, an octave above for cells 8-14.
  for (auto [low, first] : {std::pair{36, 1}, std::pair{60, 8}}) {
    std::set<std::string> reached;
    for (int note = low; note < low + 25; ++note) {
      if (auto c = app::ControlForNote(note); !c.empty()) reached.insert(std::string(c));
    }
    for (int cell = first; cell < first + 7; ++cell) {
      for (const char* kind : {"part", "loop", "stop"}) {
        EXPECT_TRUE(reached.count(kind + std::to_string(cell))) << low << " " << kind << cell;
      }
    }
    EXPECT_TRUE(reached.count("play") && reached.count("stop")) << low;
  }
  // Notes outside the grid's bindings give no control.
  for (int note : {0, 35, 59, 83, 100, 127}) EXPECT_EQ(app::ControlForNote(note), "") << note;
}

// Every button gets a recorder in place of its handler, so a press shows which button it reached.
struct Recorded : Harness {
  std::vector<std::string> pressed;
  Recorded() {
    for (toolkit::Control* c : w().Controls()) {
      if (c->Kind() != toolkit::ControlKind::PushButton) continue;
      auto& b = static_cast<toolkit::PushButton&>(*c);
      // The recorder replaces the button's handler, so a press records the name instead of acting.
      b.BindAction([this](toolkit::PushButton& self) { pressed.push_back(self.Name()); });
    }
  }
  void EnableAll(bool enabled) {
    for (toolkit::Control* c : w().Controls()) {
      if (c->Kind() == toolkit::ControlKind::PushButton) {
        static_cast<toolkit::PushButton&>(*c).Enabled(enabled);
      }
    }
  }
};

TEST(InputPresses, EachKeyAndNotePressesExactlyItsButtonAndNothingWhenItIsDisabled) {
  std::vector<std::pair<std::string, std::string>> routes;  // what was sent, the button aimed at
  for (const app::KeyBinding& b : app::KeyBindings())
    routes.emplace_back(Control(b), std::string(b.control));
  for (const app::NoteBinding& b : app::NoteBindings()) {
    routes.emplace_back(std::string(app::ControlForNote(b.note)), std::string(b.control));
  }
  // A fresh harness for each route keeps one press's record and enabled state from reaching the
  // next.
  for (const auto& [sent, aimed] : routes) {
    Recorded h;
    h.EnableAll(true);
    EXPECT_TRUE(h.Press(sent));
    EXPECT_EQ(h.pressed, std::vector<std::string>{aimed});

    h.pressed.clear();
    h.EnableAll(false);
    // A disabled button turns the press away: Press returns false and nothing is recorded.
    EXPECT_FALSE(h.Press(sent));
    EXPECT_TRUE(h.pressed.empty()) << aimed;
  }
}

// A performance played from the keys leaves the same trace as the same performance clicked.
TEST(InputPresses, KeysPlayThePatternAndCellsAsClicksDo) {
  const std::vector<std::tuple<std::string, bool, bool, std::string>> steps = {
      {"S", false, false, "play"},      {"3", true, false, "loop3"},   {"4", false, false, "part4"},
      {"3", false, true, "stop3"},      {"U", false, false, "part14"}, {"Y", true, false, "loop13"},
      {"Escape", false, false, "stop"}, {"S", false, false, "play"},
  };
  auto perform = [&](bool byKey) {
    Harness h;
    h.w().without_text().Value(true);
    std::vector<bool> reached;
    for (const auto& [key, shift, command, button] : steps) {
      reached.push_back(
          h.Press(byKey ? std::string(app::ControlForKey(key, shift, command)) : button));
      // The same number of passes follows each step, so both runs see the same time between
      // presses.
      for (int i = 0; i < 3000; ++i) h.Pass();
    }
    return std::pair{reached, h.TakeLog()};
  };
  // Keys and clicks must agree on which presses took effect and on the log they leave.
  const auto [keyReached, keyLog] = perform(true);
  const auto [clickReached, clickLog] = perform(false);
  EXPECT_EQ(keyReached, clickReached);
  EXPECT_EQ(keyLog, clickLog);
  // The cell 4 press falls in cell 3's loop, when the key must do as little as the mouse.
  EXPECT_EQ(keyReached, (std::vector<bool>{true, true, false, true, true, true, true, true}));
}

}  // namespace
