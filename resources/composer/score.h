// SPDX-License-Identifier: CC-BY-SA-4.0
#pragma once

#include <array>
#include <string_view>
#include <vector>

// The piece as note events. Time is counted in beats of 340 ms, the unit of the cells'
// lock-outs: cell k of each group of seven lasts k beats.
namespace composer {

inline constexpr int kSampleRate = 44100;
inline constexpr int kFramesPerBeat = 14994;  // 0.34 s at 44.1 kHz, exactly
inline constexpr int kBeatsPerBar = 4;
inline constexpr int kPatternBars = 24;
inline constexpr int kPatternBeats = kPatternBars * kBeatsPerBar;

struct Note {
  double beat;    // onset from the start of the figure, in beats
  int key;        // MIDI key number, 60 = middle C
  int velocity;   // 1..127
  double length;  // how long the key (or the pedal) holds it, in beats
};

struct Cell {
  int number;  // 1..14
  int beats;   // k: the figure fills k beats
  std::vector<Note> figure;
};

// The left-hand ostinato: 24 bars of 4 beats in D Dorian.
std::vector<Note> Pattern();

// Cells 1..14 in order. Cells 1-7 sing in the middle of the keyboard; 8-14 answer them an
// octave or more higher, lighter and detached.
const std::array<Cell, 14>& Cells();

// One entry of the with-text recording: a spoken line, or a cell played over the pattern.
struct Cue {
  int bar;                // 0-based bar of the pattern's beat grid, counted across cycles
  int beat;               // beat within the bar
  int cell;               // 1..14, or 0 for a spoken line
  int times;              // how many times in a row the cell's figure plays
  std::string_view text;  // the spoken line, when cell is 0
};

// The sparse performance under the voice, in time order.
const std::vector<Cue>& WithTextCues();

}  // namespace composer
