// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace toolkit {

// A descriptor another thread can make readable without a lock or an allocation, so the main
// thread's event loop wakes: an eventfd on Linux, a pipe elsewhere on POSIX. Where neither
// exists the descriptor is -1 and the scheduler's heartbeat is the only wake-up.
class WakeLine {
 public:
  WakeLine();
  ~WakeLine();
  WakeLine(const WakeLine&) = delete;
  WakeLine& operator=(const WakeLine&) = delete;

  // Any thread; never blocks (a full line is already readable).
  void Signal() const noexcept;
  // The reading side, after the descriptor turned readable.
  void Drain() const noexcept;
  int Descriptor() const noexcept { return read_; }

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace toolkit
