// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the page draws over the window so the performer sees the music, as the desktop does: a
// lock-out's time left on the locked cell buttons, the cells that repeat, the text version's
// progress and the beat. Read from what the model already holds; no control of its own.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace toolkit {
class Window;
}

namespace web {

// Where a sound's play head is, as the worklet last told it.
struct PlayHead {
  bool playing = false;
  int64_t frame = -1;
  int64_t length = -1;
  int rate = 44100;
};

struct MarksGuide {
  struct Cell {
    std::string worker, once, repeat, stop;
  };
  std::vector<Cell> cells;
  std::string textWorker;
  std::function<PlayHead()> pattern;
  std::function<PlayHead()> recording;
  int bars = 24;
  int beatsPerBar = 4;
  bool Empty() const { return cells.empty() && !pattern && !recording; }
};

struct Marks {
  double lockOutLeft = -1;  // fraction of the lock-out still to run, 1 down to 0; -1: none
  std::string origin;       // the once button whose press started it
  std::vector<std::string> locked;
  std::vector<std::string> sounding;  // repeat buttons of the cells that repeat
  double textProgress = -1;           // 0..1; -1: none
  int bar = -1, beat = -1;            // -1 while the pattern is silent
  bool moving = false;                // the picture changes with time
};

Marks ReadMarks(const toolkit::Window& window, const MarksGuide& guide, double nowMicroseconds);

// The marks as the page reads them, one field per line:
//   lock <fraction to 3 places> <origin> <locked...>
//   sounding <repeat buttons...>
//   text <fraction to 3 places>
//   beat <bar> <beat>
// A field without its mark is left out.
std::string MarksText(const Marks& marks);

}  // namespace web
