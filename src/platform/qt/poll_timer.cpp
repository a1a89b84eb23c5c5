// SPDX-License-Identifier: GPL-3.0-or-later
#include "poll_timer.h"

namespace qtview {

PollTimer::PollTimer(int milliseconds, std::function<bool()> poll) : poll_(std::move(poll)) {
  timer_.setInterval(milliseconds);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    // A false return stops the timer; only a later Kick resumes polling.
    if (!poll_()) timer_.stop();
  });
}

void PollTimer::Kick() {
  // Skipping start on a running timer keeps its next tick on schedule.
  if (!timer_.isActive()) timer_.start();
}

}  // namespace qtview
