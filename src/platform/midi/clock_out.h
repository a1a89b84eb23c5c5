// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace midi {

// MIDI's real-time messages for a clock follower.
inline constexpr unsigned char kClock = 0xF8, kStart = 0xFA, kStop = 0xFC;

// Where the clock's bytes go.
class ClockPort {
 public:
  virtual ~ClockPort() = default;
  virtual void Send(unsigned char byte) = 0;
};

// A virtual output port of the program's own that others connect to; nullptr where there is no
// MIDI system or it refuses.
std::unique_ptr<ClockPort> VirtualClockPort(const std::string& clientName,
                                            const std::string& portName);

// The engine frame of the k-th clock after a start at `start`: 24 a beat, each at its exact share
// of the beat, so no rounding adds up over a long performance.
constexpr int64_t ClockFrame(int64_t start, int64_t k, int64_t beatFrames) {
  return start + k * beatFrames / 24;
}

// Sends start, 24 clocks a beat and stop in time with the pattern, on a thread of its own that
// waits for each clock's moment as the output's frames tell it, not as a timer counts; while
// stopped the thread sleeps until the next start.
class ClockOut {
 public:
  struct Timing {
    // The host time at which an engine frame is heard, and the host clock's now.
    std::function<std::chrono::microseconds(int64_t frame)> heardAt;
    std::function<std::chrono::microseconds()> now;
  };
  ClockOut(std::unique_ptr<ClockPort> port, Timing timing, int64_t beatFrames);
  ~ClockOut();
  ClockOut(const ClockOut&) = delete;
  ClockOut& operator=(const ClockOut&) = delete;

  // The pattern is heard from `frame` on: start there, the first clock with it.
  void Start(int64_t frame);
  // Now, if running.
  void Stop();

 private:
  void Run();

  std::unique_ptr<ClockPort> port_;
  Timing timing_;
  int64_t beatFrames_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quitting_ = false;
  bool running_ = false;
  bool stopPending_ = false;
  int64_t startFrame_ = 0;
  uint64_t generation_ = 0;
  std::thread thread_;
};

}  // namespace midi
