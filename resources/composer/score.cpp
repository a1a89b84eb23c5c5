// SPDX-License-Identifier: CC-BY-SA-4.0
#include "score.h"

#include <cstddef>

namespace composer {
namespace {

// Key numbers of the notes the piece uses. The mode is D Dorian; the cells keep to its
// pentatonic core (A C D E G), which sits over every chord of the pattern.
// clang-format off
enum Key : int {
  C2 = 36, D2 = 38, E2 = 40, F2 = 41, G2 = 43, A2 = 45, B2 = 47,
  C3 = 48, D3 = 50, E3 = 52, F3 = 53, G3 = 55, A3 = 57, B3 = 59,
  C4 = 60, D4 = 62, E4 = 64, G4 = 67, A4 = 69,
  C5 = 72, D5 = 74, E5 = 76, G5 = 79, A5 = 81,
  C6 = 84, D6 = 86, E6 = 88,
};
// clang-format on

// One bar of the left hand per row, a note on each beat: root, fifth, colour tone, fifth.
// Three phrases of eight bars: i - bVII - III - IV, i - bVII - v - ii, then III - bVII - IV - v
// so that bar 24 leads back into bar 1.
constexpr int kLeftHand[kPatternBars][kBeatsPerBar] = {
    {D2, A2, F3, A2}, {D2, A2, E3, A2},  // Dm, Dm(sus2)
    {C2, G2, E3, G2}, {C2, G2, D3, G2},  // C, Csus2
    {F2, C3, A3, C3}, {F2, C3, G3, C3},  // F, F(add9)
    {G2, D3, A3, D3}, {G2, D3, B3, D3},  // Gsus2, G: the Dorian sixth
    {D2, A2, F3, A2}, {D2, A2, E3, A2},  // Dm
    {C2, G2, E3, G2}, {C2, G2, D3, G2},  // C
    {A2, E3, C4, E3}, {A2, E3, D4, E3},  // Am, Asus4
    {E2, B2, G3, B2}, {E2, B2, D3, B2},  // Em, Em7
    {F2, C3, A3, C3}, {F2, C3, E3, C3},  // F, Fmaj7
    {C2, G2, E3, G2}, {C2, G2, D3, G2},  // C
    {G2, D3, B3, D3}, {G2, D3, A3, D3},  // G, Gsus2
    {A2, E3, D4, E3}, {A2, E3, C4, E3},  // Asus4, Am: back to Dm
};

// The left hand leans on each downbeat and lets the third beat speak a little.
constexpr int kBeatAccent[kBeatsPerBar] = {78, 65, 71, 64};

// A slow swell over the 24 bars that falls back by the last bar so the loop closes quietly.
constexpr int kBarSwell[kPatternBars] = {0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3,
                                         4, 5, 5, 6, 6, 7, 7, 8, 8, 6, 3, 1};

// Small fixed unevenness, as a hand has; fixed so every build is the same.
constexpr int kTouch[7] = {0, 2, -1, 1, -2, 1, -1};

// Pedal: held to the end of the bar and lifted just after the next downbeat.
constexpr double kPedalOverlap = 0.12;

}  // namespace

std::vector<Note> Pattern() {
  std::vector<Note> notes;
  notes.reserve(kPatternBeats);
  for (int bar = 0; bar < kPatternBars; ++bar) {
    for (int beat = 0; beat < kBeatsPerBar; ++beat) {
      const int n = bar * kBeatsPerBar + beat;
      notes.push_back({static_cast<double>(n), kLeftHand[bar][beat],
                       kBeatAccent[beat] + kBarSwell[bar] + kTouch[n % 7],
                       kBeatsPerBar - beat + kPedalOverlap});
    }
  }
  return notes;
}

const std::array<Cell, 14>& Cells() {
  // {beat, key, velocity, length}. Legato lines overlap the next note a little; the answers
  // (8-14) are detached and struck firmer, for the brighter tone, but set lighter by level.
  // Cells 6, 7, 13 and 14 also loop as they stand, so each ends with a breath in which its
  // last notes die away before the figure comes round again.
  // clang-format off
  static const std::array<Cell, 14> cells = {{
      {1, 1, {{0, A4, 90, 1.0}, {0.5, E5, 86, 0.5}}},
      {2, 2, {{0, D5, 92, 0.6}, {0.5, E5, 88, 0.6}, {1, C5, 86, 0.6}, {1.5, A4, 82, 0.5}}},
      {3, 3, {{0, G4, 84, 0.6}, {0.5, A4, 86, 0.6}, {1, C5, 90, 0.6}, {1.5, D5, 96, 1.5}}},
      {4, 4, {{0, E5, 96, 1.1}, {0, C5, 76, 1.1}, {1, D5, 88, 0.6}, {1.5, C5, 86, 0.6},
              {2, D5, 92, 1.1}, {3, A4, 84, 1.0}}},
      {5, 5, {{0, A4, 82, 0.6}, {0.5, C5, 86, 0.6}, {1, E5, 90, 0.6}, {1.5, G5, 98, 1.1},
              {2.5, E5, 90, 0.6}, {3, D5, 88, 0.6}, {3.5, C5, 84, 0.6}, {4, D5, 88, 1.0}}},
      {6, 6, {{0, E5, 96, 1.1}, {0, C5, 78, 2.0}, {1, G5, 94, 1.1}, {2, A5, 102, 1.6},
              {2, D5, 80, 2.0}, {3.5, G5, 90, 0.6}, {4, E5, 88, 0.8}}},
      {7, 7, {{0, D5, 88, 0.6}, {0.5, E5, 90, 0.6}, {1, G5, 96, 1.1}, {1, C5, 74, 1.0},
              {2, A5, 102, 0.6}, {2.5, G5, 94, 0.6}, {3, E5, 90, 0.6}, {3.5, D5, 88, 0.6},
              {4, C5, 86, 0.6}, {4.5, A4, 90, 1.3}, {4.5, E4, 74, 1.3}}},
      {8, 1, {{0, D6, 110, 0.35}, {0.5, A5, 104, 0.45}}},
      {9, 2, {{0, C6, 110, 0.35}, {0.5, A5, 104, 0.35}, {1, G5, 104, 0.35}, {1.5, A5, 108, 0.45}}},
      {10, 3, {{0, E6, 114, 0.35}, {0.5, D6, 108, 0.35}, {1, C6, 106, 0.35}, {1.5, A5, 110, 1.4},
               {1.5, E5, 98, 1.4}}},
      {11, 4, {{0, D6, 112, 0.8}, {0, A5, 110, 0.8}, {1, C6, 106, 0.8}, {1, G5, 104, 0.8},
               {2, A5, 110, 1.9}, {2, E5, 106, 1.9}}},
      {12, 5, {{0, G5, 106, 0.35}, {0.5, A5, 108, 0.35}, {1, C6, 110, 0.35}, {1.5, D6, 112, 0.35},
               {2, E6, 118, 0.8}, {3, D6, 110, 0.35}, {3.5, C6, 106, 0.35}, {4, A5, 108, 0.9}}},
      {13, 6, {{0, E6, 114, 1.1}, {0, C6, 112, 1.1}, {1.5, D6, 108, 1.1}, {1.5, A5, 106, 1.1},
               {3, C6, 106, 1.2}, {3, G5, 104, 1.2}, {4.5, E6, 96, 0.4}}},
      {14, 7, {{0, A5, 108, 0.35}, {0.5, G5, 104, 0.35}, {1, E5, 104, 0.35}, {1.5, G5, 106, 0.35},
               {2, A5, 108, 0.35}, {2.5, C6, 110, 0.35}, {3, D6, 112, 0.35}, {3.5, E6, 116, 0.35},
               {4, D6, 114, 0.9}, {5, A5, 108, 0.8}}},
  }};
  // clang-format on
  return cells;
}

const std::vector<Cue>& WithTextCues() {
  // Bars are counted from the recording's start, which is the pattern's bar 1; four turns of
  // the pattern are bars 0..95. Lines start on a downbeat; the cells mostly answer in the gaps.
  static const std::vector<Cue> cues = {
      {2, 0, 0, 1, "Ostinova three."},
      {4, 0, 1, 1, {}},
      {4, 2, 8, 1, {}},
      {6, 0, 0, 1,
       "One player keeps the pattern. Twenty four bars, round and round, and it does "
       "not stop."},
      {13, 0, 3, 1, {}},
      {14, 0, 0, 1, "The other player listens."},
      {16, 0, 10, 1, {}},
      {18, 0, 0, 1, "Fourteen small cells of music, like stones picked up along a beach."},
      {23, 0, 6, 2, {}},
      {27, 0, 0, 1,
       "Some are short: a single step. The longest takes seven beats to say what it "
       "means."},
      {29, 2, 8, 1, {}},
      {34, 0, 7, 1, {}},
      {37, 0, 0, 1, "You choose when. You choose how often. You may choose to say nothing at all."},
      {45, 0, 0, 1, "Silence is a cell too."},
      {49, 0, 9, 4, {}},
      {51, 0, 0, 1,
       "A figure that repeats is never quite the same figure twice, because the "
       "pattern underneath has moved on."},
      {58, 0, 3, 4, {}},
      {61, 0, 0, 1,
       "Three beats against four. Five against four. They drift apart, and they come "
       "home."},
      {68, 0, 5, 4, {}},
      {73, 0, 0, 1, "An ostinato is stubborn. It keeps its promise, so that you can be free."},
      {79, 0, 11, 1, {}},
      {80, 0, 4, 1, {}},
      {81, 0, 0, 1, "Play a cell once, and let it ring."},
      {84, 0, 12, 1, {}},
      {86, 0, 0, 1, "When this voice stops, the pattern stops with it."},
      {90, 0, 13, 1, {}},
      {92, 0, 0, 1, "Until then, the next note is yours."},
      {95, 0, 1, 1, {}},
  };
  return cues;
}

}  // namespace composer
