// SPDX-License-Identifier: GPL-3.0-or-later
#include "replay.h"

#include <algorithm>

#include "platform/toolkit/clock.h"

namespace capture {

namespace {
// The shortest sleep after a wake that found the press's block not yet mixed.
constexpr double kRetryMilliseconds = 1.0;
}  // namespace

Replay::Replay(PressLog log, toolkit::Scheduler& scheduler,
               std::function<void(const std::string&)> press, std::function<int64_t()> frame,
               std::function<void(int64_t)> landAt, int sampleRate)
    : log_(std::move(log)),
      scheduler_(scheduler),
      press_(std::move(press)),
      frame_(std::move(frame)),
      landAt_(std::move(landAt)),
      sampleRate_(sampleRate),
      worker_("Replay", scheduler) {
  worker_.BindRun([this](toolkit::Worker&) { return Run(); });
}

void Replay::Begin() {
  if (running_ || next_ > 0 || log_.presses.empty()) return;
  base_ = frame_() + kReplayLeadFrames - log_.presses.front().frame;
  PressNext();
  running_ = true;
  if (next_ < log_.presses.size()) {
    worker_.Start();
  } else {
    End(false);
  }
}

void Replay::PerformerPressed() {
  if (pressing_ || !running_) return;
  worker_.Stop();
  End(true);
}

toolkit::Task Replay::Run() {
  toolkit::Clock& clock = scheduler_.TheClock();
  std::size_t waitingFor = log_.presses.size();
  int wakes = 0;
  while (running_ && next_ < log_.presses.size()) {
    const int64_t pressAt = base_ + log_.presses[next_].frame - kReplayLeadFrames;
    const int64_t now = frame_();
    if (now >= pressAt) {
      PressNext();
      continue;
    }
    if (waitingFor != next_) {
      waitingFor = next_;
      wakes = 0;
    }
    // The first sleep runs to the press's time. The engine counts a block only once it is mixed,
    // so a wake may still find it short; the further sleeps double, from a millisecond, and find
    // the block's end in a few wakes whatever the device's block size.
    double frames = static_cast<double>(pressAt - now);
    if (wakes > 0) {
      const double floor = kRetryMilliseconds * sampleRate_ / 1000.0;
      frames = std::max(frames, floor) * (1 << std::min(wakes - 1, 10));
    }
    ++wakes;
    co_await toolkit::Yield::Until(clock.Microseconds() + frames * 1e6 / sampleRate_);
  }
  if (running_) End(false);
}

void Replay::PressNext() {
  const LoggedPress& next = log_.presses[next_++];
  if (landAt_) landAt_(base_ + next.frame);
  const std::string& control = next.control;
  pressing_ = true;
  try {
    press_(control);
  } catch (...) {
    pressing_ = false;
    throw;
  }
  pressing_ = false;
}

void Replay::End(bool byPerformer) {
  running_ = false;
  if (ended_) ended_(byPerformer);
}

}  // namespace capture
