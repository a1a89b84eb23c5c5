// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "capture/press_log.h"
#include "platform/toolkit/worker.h"

namespace capture {

// Plays a press log back in the window: each control is pressed through the click's path when
// the engine reaches the press's frame, so the buttons move as they did. Nothing polls: a worker
// sleeps on the scheduler's clock until the next press is due and checks the engine's frame when
// it wakes. Main thread only.
class Replay {
 public:
  // `press(name)` presses a control exactly as a click would; `frame()` is the engine's frame
  // count (audio::Engine::Frame), which advances `sampleRate` frames a second.
  Replay(PressLog log, toolkit::Scheduler& scheduler, std::function<void(const std::string&)> press,
         std::function<int64_t()> frame, int sampleRate = 44100);
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // After the window is shown: presses the log's first press (its start) now; the later presses
  // keep their distance in frames from the frame at which it took effect.
  void Begin();
  // Any press that reached the window. One of the replay's own is ignored; any other is the
  // performer's, and ends the replay where it is, before that press reaches its handler.
  void PerformerPressed();
  bool Running() const { return running_; }
  // Told once when the replay ends: `byPerformer` when a performer's press took over, otherwise
  // after the log's last press. From then on the presses are the performer's own take.
  void OnEnd(std::function<void(bool byPerformer)> ended) { ended_ = std::move(ended); }

 private:
  toolkit::Task Run();
  void PressNext();
  void End(bool byPerformer);

  PressLog log_;
  toolkit::Scheduler& scheduler_;
  std::function<void(const std::string&)> press_;
  std::function<int64_t()> frame_;
  int sampleRate_;
  std::function<void(bool)> ended_;
  toolkit::Worker worker_;
  std::size_t next_ = 0;
  int64_t base_ = 0;  // the engine frame of the log's frame 0
  bool running_ = false;
  bool pressing_ = false;
};

}  // namespace capture
