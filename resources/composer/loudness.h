// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stereo.h"

namespace composer {

// Integrated loudness by EBU R128 (libebur128), in LUFS, of `sound` played `cycles` times
// end to end: a loop is heard as it repeats, across its seam.
double Loudness(const Stereo& sound, int cycles = 1);

// The true (inter-sample) peak as a level of full scale; a loop's is taken across its seam.
double TruePeak(const Stereo& sound, bool loops);

// A brick-wall limiter: no sample rises above `ceiling`. The gain falls smoothly over a short
// look-ahead before a peak and recovers slowly after it; left and right move together. A loop
// is limited as it repeats, so its seam stays seamless.
Stereo Limit(const Stereo& sound, double ceiling, bool loops);

double Db(double level);
double Level(double db);

}  // namespace composer
