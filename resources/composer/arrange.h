// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "piano.h"
#include "score.h"
#include "stereo.h"

namespace composer {

int64_t BeatFrame(double beat);

// A note on the frame grid, held for as long as the piano can hold it.
struct Placed {
  int64_t frame;
  int key;
  int velocity;
  int64_t heldFrames;
};

// The figure laid `times` times in a row from frame 0, every turn exactly `beats` beats on.
// A key struck again lets go of its earlier note: one string cannot sound twice.
std::vector<Placed> Lay(std::span<const Note> figure, int beats, int times);

// The figure played `times` times and left to ring out to its natural end.
Stereo RenderOnce(Piano& piano, std::span<const Note> figure, int beats, int times = 1);

// Exactly one turn of the figure, `beats` beats long, cut from the middle of a rendering over
// enough turns that the previous turn's release is already inside it: played end to end the
// cut joins without a seam.
Stereo RenderLoop(Piano& piano, std::span<const Note> figure, int beats);

}  // namespace composer
