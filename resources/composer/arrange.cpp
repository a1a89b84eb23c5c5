// SPDX-License-Identifier: GPL-3.0-or-later
#include "arrange.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace composer {

// Rounds to the nearest frame, halves away from zero.
int64_t BeatFrame(double beat) {
  return std::llround(beat * kFramesPerBeat);
}

std::vector<Placed> Lay(std::span<const Note> figure, int beats, int times) {
  std::vector<Placed> laid;
  laid.reserve(figure.size() * static_cast<size_t>(times));
  for (int turn = 0; turn < times; ++turn) {
    const int64_t start = static_cast<int64_t>(turn) * beats * kFramesPerBeat;
    for (const Note& n : figure) {
      laid.push_back({start + BeatFrame(n.beat), n.key, n.velocity, BeatFrame(n.length)});
    }
  }
  // The stable sort keeps notes that share a frame in figure order, turn by turn, so the search
  // below always finds the same later strike.
  std::stable_sort(laid.begin(), laid.end(),
                   [](const Placed& a, const Placed& b) { return a.frame < b.frame; });
  for (size_t i = 0; i < laid.size(); ++i) {
    for (size_t j = i + 1; j < laid.size(); ++j) {
      // Only a strictly later strike of the key cuts a note; two strikes on one frame keep their
      // own lengths. With beats 4, a note at beat 0 held 6 beats is cut to 4 beats by the next
      // turn's strike.
      if (laid[j].key == laid[i].key && laid[j].frame > laid[i].frame) {
        laid[i].heldFrames = std::min(laid[i].heldFrames, laid[j].frame - laid[i].frame);
        break;
      }
    }
  }
  return laid;
}

Stereo RenderOnce(Piano& piano, std::span<const Note> figure, int beats, int times) {
  Stereo out;
  out.Resize(static_cast<int64_t>(times) * beats * kFramesPerBeat);
  const std::vector<Placed> laid = Lay(figure, beats, times);
  for (const Placed& p : laid) {
    const Stereo& note = piano.Strike(p.key, p.velocity, p.heldFrames);
    // The buffer grows note by note, so the sound ends where its last note dies away, or at the
    // grid's end if that is later.
    if (p.frame + note.Frames() > out.Frames()) out.Resize(p.frame + note.Frames());
    out.Mix(note, p.frame, 1.0f);
  }
  return out;
}

Stereo RenderLoop(Piano& piano, std::span<const Note> figure, int beats) {
  const int64_t cycle = static_cast<int64_t>(beats) * kFramesPerBeat;
  // Turns 0..before-1 lead in, turn `before` is kept, and one more turn follows so that the
  // kept turn's notes are let go exactly where the next turn strikes them again.
  for (int before = 1; before <= 64; ++before) {
    const std::vector<Placed> laid = Lay(figure, beats, before + 2);
    const int64_t from = before * cycle;
    Stereo out;
    out.Resize(cycle);
    bool leadInTooShort = false;
    for (const Placed& p : laid) {
      // The follow-up turn is never mixed; it only shortens the kept turn's notes through Lay.
      if (p.frame >= from + cycle) break;
      const Stereo& note = piano.Strike(p.key, p.velocity, p.heldFrames);
      // A first-turn note still ringing at `from` means an unrendered earlier turn would ring
      // there too, so one more lead-in turn is tried: with before 1, a note at cycle - 10 sounding
      // 50 frames forces before 2.
      if (p.frame < cycle && p.frame + note.Frames() > from) {
        leadInTooShort = true;  // the first turn still sounds in the kept one
        break;
      }
      out.Mix(note, p.frame - from, 1.0f);
    }
    if (!leadInTooShort) return out;
  }
  throw std::runtime_error("a looped figure never settles into a steady turn");
}

}  // namespace composer
