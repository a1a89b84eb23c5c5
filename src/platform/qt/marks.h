// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the desktop window shows the marks read from the model on its push buttons.

#include "platform/toolkit/marks.h"

namespace qtview {

using toolkit::FractionLeft;
using toolkit::Marks;
using toolkit::MarksGuide;
using toolkit::PlayHead;
using toolkit::ReadMarks;

// What one push button shows over itself.
struct ButtonMarks {
  double fill = -1;  // the lock-out's time left as a fraction of its width; -1: none
  bool origin = false;
  bool sounding = false;
  bool operator==(const ButtonMarks&) const = default;
};

// Pixels of a button's width that a fill of `fraction` covers.
int FillWidth(double fraction, int width);

}  // namespace qtview
