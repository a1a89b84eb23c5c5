// SPDX-License-Identifier: GPL-3.0-or-later
#include "marks.h"

#include <algorithm>
#include <cmath>

namespace qtview {

int FillWidth(double fraction, int width) {
  if (fraction <= 0) return 0;
  // Nearest pixel, held within the button: 0.5 of 31 gives 16, and 1.2 of 31 gives 31.
  return std::clamp(static_cast<int>(std::lround(fraction * width)), 0, width);
}

}  // namespace qtview
