// SPDX-License-Identifier: GPL-3.0-or-later
#include "clock.h"

#include <chrono>

namespace toolkit {

// Reads the steady clock and turns its ticks into microseconds as a double.
double SteadyClock::Microseconds() {
  using namespace std::chrono;
  // Only a difference of two readings means anything.
  return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace toolkit
