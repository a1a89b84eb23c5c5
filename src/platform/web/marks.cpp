// SPDX-License-Identifier: GPL-3.0-or-later
#include "marks.h"

#include <cstdio>

namespace web {

// Fields go out in the fixed order lock, sounding, text, beat. A negative lockOutLeft,
// textProgress or bar, or an empty sounding list, drops that line, so empty marks give an empty
// string.
std::string MarksText(const Marks& m) {
  std::string text;
  char number[32];
  if (m.lockOutLeft >= 0) {
    std::snprintf(number, sizeof number, "%.3f", m.lockOutLeft);
    text += std::string("lock ") + number + " " + m.origin;
    for (const std::string& name : m.locked) text += " " + name;
    text += "\n";
  }
  if (!m.sounding.empty()) {
    text += "sounding";
    for (const std::string& name : m.sounding) text += " " + name;
    text += "\n";
  }
  if (m.textProgress >= 0) {
    std::snprintf(number, sizeof number, "%.3f", m.textProgress);
    text += std::string("text ") + number + "\n";
  }
  // Only the bar decides whether this line appears; the beat is printed as it stands.
  if (m.bar >= 0) text += "beat " + std::to_string(m.bar) + " " + std::to_string(m.beat) + "\n";
  return text;
}

}  // namespace web
