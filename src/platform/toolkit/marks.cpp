// SPDX-License-Identifier: GPL-3.0-or-later
#include "marks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "window.h"

namespace toolkit {

namespace {

// Stands for "no known deadline", so any finite wake hint sorts before it.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A missing name, or a control that is not a VisibleControl, counts as disabled.
bool Enabled(const Window& window, const std::string& name) {
  const auto* c = dynamic_cast<const VisibleControl*>(window.TryFind(name));
  return c != nullptr && c->Enabled();
}

// nullptr both for a missing name and for a control that is not a Worker.
const Worker* WorkerNamed(const Window& window, const std::string& name) {
  return dynamic_cast<const Worker*>(window.TryFind(name));
}

void ReadLockOut(const Window& window, const MarksGuide& guide, double now, Marks& m) {
  // Any cell's run unlocks every cell when it ends, so the lock lasts until the earliest
  // deadline among the runs alive; a run yet to begin has none and ends no sooner.
  const MarksGuide::Cell* by = nullptr;
  // `start` stays infinite until a running worker is chosen; a NaN RunStartedAt also fails the
  // isfinite test below.
  double start = kInfinity, deadline = kInfinity;
  for (const MarksGuide::Cell& cell : guide.cells) {
    const Worker* w = WorkerNamed(window, cell.worker);
    if (w == nullptr || !w->IsRunning()) continue;
    const double hint = w->HintedWake();
    const double key = std::isfinite(hint) ? hint : kInfinity;
    // The strict comparison keeps the earlier cell on a tie. When no hint is finite, the first
    // running cell is kept with an infinite key.
    if (by == nullptr || key < deadline) {
      by = &cell;
      deadline = key;
      start = w->RunStartedAt();
    }
  }
  if (by == nullptr) return;
  m.moving = true;
  m.origin = by->once;
  // Example: start 1,000,000 µs, deadline 3,000,000 and now 2,500,000 give lockOutLeft 0.25,
  // lockOutSeconds 0.5 and lockOutLength 2. Without a finite start and deadline, the lock shows as
  // entirely left and the seconds stay 0.
  if (std::isfinite(start) && std::isfinite(deadline)) {
    m.lockOutLeft = FractionLeft(start, deadline, now);
    m.lockOutSeconds = std::max(0.0, deadline - now) / 1e6;
    m.lockOutLength = std::max(0.0, deadline - start) / 1e6;
  } else {
    m.lockOutLeft = 1;
  }
  // Collects the disabled once and repeat buttons of every cell, not only the chosen one.
  for (const MarksGuide::Cell& cell : guide.cells) {
    if (!Enabled(window, cell.once)) m.locked.push_back(cell.once);
    if (!Enabled(window, cell.repeat)) m.locked.push_back(cell.repeat);
  }
}

// A running text worker alone makes the picture move, even when no recording callback is set or
// its play head is not yet known.
void ReadText(const Window& window, const MarksGuide& guide, Marks& m) {
  const Worker* w = WorkerNamed(window, guide.textWorker);
  if (w == nullptr || !w->IsRunning()) return;
  m.moving = true;
  if (!guide.recording) return;
  const PlayHead head = guide.recording();
  // A frame of -1 or an unknown length leaves textProgress at -1.
  if (!head.playing || head.frame < 0 || head.length <= 0) return;
  m.textProgress = std::clamp(static_cast<double>(head.frame) / head.length, 0.0, 1.0);
  // Example: length 88200 at rate 44100 gives 2 seconds.
  m.textSeconds = static_cast<double>(head.length) / head.rate;
}

void ReadBeat(const MarksGuide& guide, Marks& m) {
  if (!guide.pattern) return;
  const PlayHead head = guide.pattern();
  if (!head.playing) return;
  m.moving = true;
  // The product is computed in 64 bits; the defaults give 24 × 4 = 96 beats per loop.
  const int64_t beats = int64_t{guide.bars} * guide.beatsPerBar;
  if (head.frame < 0 || head.length <= 0 || beats <= 0) return;
  // Wraps the frame into one pass of the pattern.
  const int64_t at = head.frame % head.length;
  // Example: length 96000, 96 beats and at 2500 give beat 2, so bar 0 and beat 2 of that bar.
  const int64_t beat = at * beats / head.length;
  m.bar = static_cast<int>(beat / guide.beatsPerBar);
  m.beat = static_cast<int>(beat % guide.beatsPerBar);
  // The first frame of the next beat, so the row steps exactly where the sound does.
  const int64_t next = ((beat + 1) * head.length + beats - 1) / beats;
  // Continuing the example, next is the ceiling of 3 × 96000 / 96, which is 3000, so the beat
  // changes in 500 frames, or 500/44100 s.
  m.beatChangeIn = static_cast<double>(next - at) / head.rate;
}

}  // namespace

// Returns 0 when the deadline is not after the start, NaN included. The clamp gives 1 before the
// start and 0 past the deadline.
double FractionLeft(double start, double deadline, double now) {
  if (!(deadline > start)) return 0;
  return std::clamp((deadline - now) / (deadline - start), 0.0, 1.0);
}

// Each reader sets `moving` on its own, so any one of them keeps the view refreshing.
Marks ReadMarks(const Window& window, const MarksGuide& guide, double nowMicroseconds) {
  Marks m;
  ReadLockOut(window, guide, nowMicroseconds, m);
  for (const MarksGuide::Cell& cell : guide.cells) {
    // A cell counts as sounding while its stop button is enabled, and is recorded by its repeat
    // button's name.
    if (Enabled(window, cell.stop)) m.sounding.push_back(cell.repeat);
  }
  ReadText(window, guide, m);
  ReadBeat(guide, m);
  return m;
}

}  // namespace toolkit
