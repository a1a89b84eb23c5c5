// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "stereo.h"

namespace composer {

// Loudness targets, in LUFS and LU, all measured by EBU R128. The pattern sits at R128's own
// target, which leaves the voice room above it and the piano room for its peaks.
inline constexpr double kPatternLufs = -23.0;
inline constexpr double kAnswersBelowPattern = 1.5;  // cells 8-14: lighter than 1-7
// A file is limited only where it alone would pass this; what several sounds add up to is
// the engine's master limiter's to hold.
inline constexpr double kPeakLimitDbtp = -1.0;
// The recording plays at volume 70 over the pattern at 100: its cells are mixed up by the
// same factor so that they match the performer's.
inline constexpr double kRecordingVolume = 0.7;

// One piano file before and after levelling.
struct Track {
  int cell = 0;         // 1..14, or 0 for the pattern
  bool loops = false;   // measured and limited as it repeats
  bool repeat = false;  // the repeat file of a cell that also has a once file
  Stereo sound;         // as rendered; after SetLevels, as it is written
  double gain = 1.0;    // what SetLevels chose
  double lufs = 0.0;    // as written, loops over three turns
  double truePeak = 0.0;
  double unlimitedPeak = 0.0;  // what the true peak would have been at this loudness unlimited
};

struct PianoLevels {
  std::vector<double> onceGain;  // by cell number (index 0 the pattern)
};

// Gives every file its loudness: the pattern at kPatternLufs, cells 1-7 about it and 8-14
// under it (a little of each cell's own difference kept), every repeat as loud as its once
// sound. Only a file whose own true peak would pass kPeakLimitDbtp is limited, and its gain
// made up again.
PianoLevels SetLevels(std::vector<Track>& tracks);

// A cell of the recording, levelled as the performer's own once sound is.
Stereo AsPlayed(const Stereo& cell, const PianoLevels& levels, int number);

// One spoken line set to `lufs`, its peaks limited to -1 dBFS; returns by how many dB the
// limiter held its highest peak down.
double LevelLine(Stereo& line, double lufs);

}  // namespace composer
