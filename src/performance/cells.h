// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

#include "app/window1.h"
#include "sound/sound_bank.h"

namespace performance {

using ButtonAccessor = toolkit::PushButton& (app::Window1::*)();
using WorkerAccessor = toolkit::Worker& (app::Window1::*)();
using SoundAccessor = sound::SoundHandle (sound::SoundBank::*)();

// Everything that differs between the fourteen cells. Cells N and N + 7 wait alike:
// (k + 1/2) x 340 ms for position k in their group of seven.
struct Cell {
  int number;
  ButtonAccessor part, loop, stop;
  WorkerAccessor worker;
  SoundAccessor onceSound;
  SoundAccessor loopSound;  // the repeat sound, or the once sound where a cell has none
  double lockOutMicroseconds;
};

inline constexpr std::size_t kCellCount = 14;
const std::array<Cell, kCellCount>& Cells();

}  // namespace performance
