// SPDX-License-Identifier: GPL-3.0-or-later
#include "clock_out.h"

namespace midi {

ClockOut::ClockOut(std::unique_ptr<ClockPort> port, Timing timing, int64_t beatFrames)
    : port_(std::move(port)), timing_(std::move(timing)), beatFrames_(beatFrames) {
  // The thread starts only once every member is set, since it reads them all at once.
  thread_ = std::thread([this] { Run(); });
}

ClockOut::~ClockOut() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ClockOut::Start(int64_t frame) {
  {
    std::lock_guard lock(mutex_);
    // A restart while running queues a stop first, and the generation bump ends the running clock
    // loop so it picks up the new start.
    if (running_) stopPending_ = true;
    running_ = true;
    startFrame_ = frame;
    ++generation_;
  }
  wake_.notify_all();
}

void ClockOut::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Stopping while stopped sends no second kStop.
    if (!running_) return;
    running_ = false;
    stopPending_ = true;
    ++generation_;
  }
  wake_.notify_all();
}

void ClockOut::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return quitting_ || running_ || stopPending_; });
    if (quitting_) return;
    if (stopPending_) {
      stopPending_ = false;
      // Bytes go out while mutex_ is held, so Start and Stop wait for a send in progress.
      if (port_) port_->Send(kStop);
    }
    if (!running_) continue;
    const uint64_t generation = generation_;
    const int64_t start = startFrame_;
    auto stopped = [&] { return quitting_ || generation_ != generation; };
    // With beatFrames 22050, clock 1 falls at start + 918 (22050 / 24 = 918.75, truncated) and
    // clock 24 at start + 22050, exactly one beat.
    for (int64_t k = 0; !stopped(); ++k) {
      // Each clock's moment is read afresh from the output's frames, so a wait cut short or
      // overslept never carries into the next.
      const auto due = timing_.heardAt(ClockFrame(start, k, beatFrames_));
      bool late = false;
      while (!late && !stopped()) {
        const auto wait = due - timing_.now();
        late = wait.count() <= 0;
        // wait_for returns early on a stop, and the loop checks the time again after any wake.
        if (!late) wake_.wait_for(lock, wait, stopped);
      }
      // A clock cut short by a stop sends nothing. Without a port the clocks are still paced but
      // not sent.
      if (!late || !port_) continue;
      if (k == 0) port_->Send(kStart);
      port_->Send(kClock);
    }
  }
}

}  // namespace midi
