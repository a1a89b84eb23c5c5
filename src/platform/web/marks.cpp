// SPDX-License-Identifier: GPL-3.0-or-later
#include "marks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/toolkit/window.h"

namespace web {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool Enabled(const toolkit::Window& window, const std::string& name) {
  const auto* c = dynamic_cast<const toolkit::VisibleControl*>(window.TryFind(name));
  return c != nullptr && c->Enabled();
}

const toolkit::Worker* WorkerNamed(const toolkit::Window& window, const std::string& name) {
  return dynamic_cast<const toolkit::Worker*>(window.TryFind(name));
}

void ReadLockOut(const toolkit::Window& window, const MarksGuide& guide, double now, Marks& m) {
  // Any cell's run unlocks every cell when it ends, so the lock lasts until the earliest
  // deadline among the runs alive.
  const MarksGuide::Cell* by = nullptr;
  double start = kInfinity, deadline = kInfinity;
  for (const MarksGuide::Cell& cell : guide.cells) {
    const toolkit::Worker* w = WorkerNamed(window, cell.worker);
    if (w == nullptr || !w->IsRunning()) continue;
    const double hint = w->HintedWake();
    const double key = std::isfinite(hint) ? hint : kInfinity;
    if (by == nullptr || key < deadline) {
      by = &cell;
      deadline = key;
      start = w->RunStartedAt();
    }
  }
  if (by == nullptr) return;
  m.moving = true;
  m.origin = by->once;
  m.lockOutLeft = 1;
  if (std::isfinite(start) && std::isfinite(deadline) && deadline > start) {
    m.lockOutLeft = std::clamp((deadline - now) / (deadline - start), 0.0, 1.0);
  }
  for (const MarksGuide::Cell& cell : guide.cells) {
    if (!Enabled(window, cell.once)) m.locked.push_back(cell.once);
    if (!Enabled(window, cell.repeat)) m.locked.push_back(cell.repeat);
  }
}

}  // namespace

Marks ReadMarks(const toolkit::Window& window, const MarksGuide& guide, double now) {
  Marks m;
  ReadLockOut(window, guide, now, m);
  for (const MarksGuide::Cell& cell : guide.cells) {
    if (Enabled(window, cell.stop)) m.sounding.push_back(cell.repeat);
  }
  if (const toolkit::Worker* w = WorkerNamed(window, guide.textWorker); w && w->IsRunning()) {
    m.moving = true;
    if (guide.recording) {
      const PlayHead head = guide.recording();
      if (head.playing && head.frame >= 0 && head.length > 0) {
        m.textProgress = std::clamp(static_cast<double>(head.frame) / head.length, 0.0, 1.0);
      }
    }
  }
  if (guide.pattern) {
    const PlayHead head = guide.pattern();
    const int64_t beats = int64_t{guide.bars} * guide.beatsPerBar;
    if (head.playing) {
      m.moving = true;
      if (head.frame >= 0 && head.length > 0 && beats > 0) {
        const int64_t beat = (head.frame % head.length) * beats / head.length;
        m.bar = static_cast<int>(beat / guide.beatsPerBar);
        m.beat = static_cast<int>(beat % guide.beatsPerBar);
      }
    }
  }
  return m;
}

std::string MarksText(const Marks& m) {
  std::string text;
  char number[32];
  if (m.lockOutLeft >= 0) {
    std::snprintf(number, sizeof number, "%.3f", m.lockOutLeft);
    text += std::string("lock ") + number + " " + m.origin;
    for (const std::string& name : m.locked) text += " " + name;
    text += "\n";
  }
  if (!m.sounding.empty()) {
    text += "sounding";
    for (const std::string& name : m.sounding) text += " " + name;
    text += "\n";
  }
  if (m.textProgress >= 0) {
    std::snprintf(number, sizeof number, "%.3f", m.textProgress);
    text += std::string("text ") + number + "\n";
  }
  if (m.bar >= 0) text += "beat " + std::to_string(m.bar) + " " + std::to_string(m.beat) + "\n";
  return text;
}

}  // namespace web
