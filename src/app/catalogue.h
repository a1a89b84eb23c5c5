// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

#include "platform/toolkit/controls.h"

namespace app {

// One row of the main window's control catalogue, in creation order.
struct CatalogueRow {
  const char* name;
  toolkit::ControlKind kind;
  int left, top, width, height;
  const char* caption;
  bool enabledAtStart;
  int tabIndex;  // -1 for workers, which have no place on screen
  int fontSize;  // 0: the toolkit's standard size
  bool selectedAtStart = false;
};

inline constexpr std::size_t kCatalogueSize = 61;
// Rows 1-30 are made by the first creation step, 31-60 by the second, 61 by the third.
inline constexpr std::size_t kFirstStepEnd = 30;
inline constexpr std::size_t kSecondStepEnd = 60;

const std::array<CatalogueRow, kCatalogueSize>& Catalogue();

}  // namespace app
