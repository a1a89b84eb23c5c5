// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace toolkit {

// A monotonic count of microseconds; only differences of two readings mean anything.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double Microseconds() = 0;
};

class SteadyClock final : public Clock {
 public:
  double Microseconds() override;
};

// Tests move time by hand, so a 2.55 s lock-out runs in no wall time.
class VirtualClock final : public Clock {
 public:
  double Microseconds() override { return now_; }
  void Advance(double microseconds) { now_ += microseconds; }
  void Set(double microseconds) { now_ = microseconds; }

 private:
  double now_ = 0.0;
};

}  // namespace toolkit
