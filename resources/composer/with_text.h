// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "levels.h"
#include "piano.h"
#include "stereo.h"

namespace composer {

struct SpokenLine {
  int64_t frame;  // where it starts, on the pattern's beat grid
  Stereo sound;   // as the voice spoke it
};

// The with-text recording before its voice is levelled: the cells as played, levelled like
// the performer's, and the spoken lines where they fall, on the pattern's beat grid from its
// bar 1. The length is a whole number of turns of the pattern, so the pattern looping under
// it ends with the recording.
struct WithText {
  Stereo cells;
  std::vector<SpokenLine> lines;
};

// The recording's lines in the order they are spoken.
std::vector<std::string_view> SpokenText();

// `spoken` holds the voice's recordings of SpokenText(), one a line.
WithText RenderWithText(Piano& piano, const PianoLevels& levels, std::vector<Stereo> spoken);

}  // namespace composer
