// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Builders for the ordered logs the handlers must produce.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "performance/cells.h"

namespace expect {

using fixture::Log;

inline Log Buttons(const std::string& kind, bool enabled) {
  Log log;
  for (int n = 1; n <= 14; ++n) log.push_back(kind + std::to_string(n) + ".Enabled=" + (enabled ? "1" : "0"));
  return log;
}

inline Log Cat(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::string LoopItem(int cell) {
  const bool once = cell == 6 || cell == 7 || cell == 13 || cell == 14;
  return "part" + std::to_string(cell) + (once ? "once" : "repeat");
}

// The pattern, then the loop sound of every cell in cell order.
inline Log StopPatternAndLoops() {
  Log log{"lefthands.Stop"};
  for (int n = 1; n <= 14; ++n) log.push_back(LoopItem(n) + ".Stop");
  return log;
}

// The 48 changes of the stopped state with "no text" chosen.
inline Log StoppedState() {
  return Cat({{"play.Enabled=1", "with_text.Enabled=1", "with_text.Value=0", "without_text.Enabled=1",
               "without_text.Value=1"},
              Buttons("loop", false),
              Buttons("part", false),
              Buttons("stop", false),
              {"stop.Enabled=0"}});
}

// Playing, no text, with every button where start leaves it.
inline void StartPlain(fixture::Harness& h) {
  h.w().without_text().Value(true);
  ASSERT_TRUE(h.Press("play"));
  h.TakeLog();
}

inline Log Unlock() { return Cat({Buttons("part", true), Buttons("loop", true)}); }

}  // namespace expect
