// SPDX-License-Identifier: GPL-3.0-or-later
#include "replay.h"

#include <algorithm>

#include "platform/toolkit/clock.h"

namespace capture {

namespace {
// The shortest sleep after a wake that found the press's block not yet mixed.
constexpr double kRetryMilliseconds = 1.0;
// How often a replay waiting for the sound server looks again: a wake-up now and then for a
// second or two, once.
constexpr double kHeardPollMicroseconds = 20000;
}  // namespace

Replay::Replay(PressLog log, toolkit::Scheduler& scheduler,
               std::function<bool(const std::string&)> press, std::function<int64_t()> frame,
               std::function<void(int64_t)> landAt, std::function<bool()> heard, int sampleRate)
    : log_(std::move(log)),
      scheduler_(scheduler),
      press_(std::move(press)),
      frame_(std::move(frame)),
      landAt_(std::move(landAt)),
      heard_(std::move(heard)),
      sampleRate_(sampleRate),
      worker_("Replay", scheduler) {
  worker_.BindRun([this](toolkit::Worker&) { return Run(); });
}

void Replay::Begin() {
  if (running_ || next_ > 0 || log_.presses.empty()) return;
  running_ = true;
  if (heard_ && !heard_()) {
    waiting_ = true;
    worker_.Start();
    return;
  }
  PressFirst();
  if (next_ < log_.presses.size()) {
    worker_.Start();
  } else {
    End(false);
  }
}

void Replay::PressFirst() {
  base_ = frame_() + kReplayLeadFrames - log_.presses.front().frame;
  PressNext();
  ++next_;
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
  if (waiting_) {
    while (running_ && !heard_()) {
      co_await toolkit::Yield::Until(clock.Microseconds() + kHeardPollMicroseconds);
    }
    waiting_ = false;
    if (!running_) co_return;
    PressFirst();
    co_await toolkit::Yield{};
  }
  // The pass after a press runs what it started (a cell's first turn plays its sound) and goes
  // with the press's turn, as it did in the take: the next press waits for a pass of its own.
  co_await toolkit::Yield{};
  while (running_ && next_ < log_.presses.size()) {
    const int64_t due = base_ + log_.presses[next_].frame;
    const int64_t now = frame_();
    if (waitingFor != next_) {
      waitingFor = next_;
      wakes = 0;
    }
    double frames = kRetryMilliseconds * sampleRate_ / 1000.0;
    if (now >= due - kReplayLeadFrames) {
      if (PressNext() || now >= due + kReplayRefusedFrames) {
        // Pressed before the pass of the one before it in the take: the same pass serves both.
        if (!log_.presses[next_++].joinedByNext) {
          co_await toolkit::Yield{};
          co_await toolkit::Yield{};
        }
        continue;
      }
      // Refused: a lock-out the take's clock saw end a moment sooner; it ends within a few ms.
    } else {
      // The first sleep runs to the press's time. The engine counts a block only once it is
      // mixed, so a wake may still find it short; the further sleeps double, from a millisecond,
      // and find the block's end in a few wakes whatever the device's block size.
      const double early = static_cast<double>(due - kReplayLeadFrames - now);
      frames = wakes == 0 ? early : std::max(early, frames) * (1 << std::min(wakes - 1, 10));
    }
    ++wakes;
    co_await toolkit::Yield::Until(clock.Microseconds() + frames * 1e6 / sampleRate_);
  }
  if (running_) End(false);
}

bool Replay::PressNext() {
  const LoggedPress& press = log_.presses[next_];
  if (landAt_) landAt_(base_ + press.frame);
  pressing_ = true;
  bool pressed = false;
  try {
    pressed = press_(press.control);
  } catch (...) {
    pressing_ = false;
    ++next_;
    throw;
  }
  pressing_ = false;
  return pressed;
}

void Replay::End(bool byPerformer) {
  running_ = false;
  if (ended_) ended_(byPerformer);
}

}  // namespace capture
