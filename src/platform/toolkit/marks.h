// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a view draws over the window's controls so the performer sees the music: a lock-out's time
// left on the locked cell buttons, the cell that sounds, the text version's progress and the
// beat, read from the model, its clock and the sounds. Paint only: nothing drawn is a control of
// its own, and none changes what a screen reader finds beyond an accessible description.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace toolkit {

class Window;

// Where a sound's play head is, as the sound layer tells it.
struct PlayHead {
  bool playing = false;
  int64_t frame = -1;   // within the file; -1 until the first block mixed after a start
  int64_t length = -1;  // frames; -1 while unknown
  int rate = 44100;     // frames per second
};

// What the view must know of the piece to draw it. Names are the window's controls.
struct MarksGuide {
  struct Cell {
    std::string worker;  // its run is the cell's lock-out
    std::string once;    // its press starts that run
    std::string repeat;
    std::string stop;  // enabled exactly while the cell repeats
  };
  std::vector<Cell> cells;
  std::string textWorker;    // its run is the text version
  std::string startButton;   // the progress line runs under its row, the beat beside it
  std::string textStatusOn;  // its accessible description tells the text version's progress
  std::function<PlayHead()> pattern;
  std::function<PlayHead()> recording;
  int bars = 24;
  int beatsPerBar = 4;

  bool Empty() const { return cells.empty() && !pattern && !recording; }
};

// The state of the marks at one moment, read from the model, its clock and the sounds.
struct Marks {
  double lockOutLeft = -1;          // fraction of the lock-out still to run, 1 down to 0; -1: none
  double lockOutSeconds = 0;        // its time left
  double lockOutLength = 0;         // its whole length in seconds; 0 until its run has begun
  std::string origin;               // the once button whose press started it
  std::vector<std::string> locked;  // the disabled cell buttons it holds
  std::vector<std::string> sounding;  // repeat buttons of the cells that repeat
  double textProgress = -1;           // how far the recording has come, 0..1; -1: none
  double textSeconds = 0;             // the recording's length
  int bar = -1, beat = -1;            // where the pattern's play head is; -1 while it is silent
  double beatChangeIn = 0;            // seconds until the next beat, when the pattern plays
  bool moving = false;                // the picture changes with time: keep refreshing
};

// The part of a wait from `start` to `deadline` still to run at `now`: 1 at its start, 0 at its
// deadline and after.
double FractionLeft(double start, double deadline, double now);

// Reads the marks at `nowMicroseconds` on the window's clock.
Marks ReadMarks(const toolkit::Window& window, const MarksGuide& guide, double nowMicroseconds);

}  // namespace toolkit
