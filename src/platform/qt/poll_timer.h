// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTimer>
#include <functional>

namespace qtview {

// Calls `poll` every `milliseconds` on the main thread from Kick until it returns false.
class PollTimer {
 public:
  PollTimer(int milliseconds, std::function<bool()> poll);
  void Kick();
  bool Active() const { return timer_.isActive(); }

 private:
  QTimer timer_;
  std::function<bool()> poll_;
};

}  // namespace qtview
