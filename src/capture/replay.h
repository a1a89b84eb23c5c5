// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "capture/press_log.h"
#include "platform/toolkit/worker.h"

namespace capture {

// How long before its frame a replayed press is given to the window (46 ms): its turn must close
// before the audio thread begins the block its frame falls in, whatever the device's block (up
// to 512 frames) and a main thread up to 23 ms late. The buttons move that much before the
// sound, well inside what reads as together.
inline constexpr int64_t kReplayLeadFrames = 2048;
// A press the window refuses (its control still locked out by a clock a few milliseconds behind
// the take's) is tried again until this long (100 ms) past its frame, then left out.
inline constexpr int64_t kReplayRefusedFrames = 4410;

// Plays a press log back in the window: each control is pressed through the click's path a
// little before the press's frame comes, and its turn is given that frame, so the replay sounds
// as the take did, sample for sample, and the buttons move as they did. Nothing polls: a worker
// sleeps on the scheduler's clock until the next press is due and checks the engine's frame when
// it wakes. Main thread only.
class Replay {
 public:
  // `press(name)` presses a control exactly as a click would, false when the window refused it
  // (the control is not enabled); `frame()` is the engine's frame
  // count (audio::Engine::Frame), which advances `sampleRate` frames a second; `landAt(frame)`
  // says that the turn of the press that follows lands at that engine frame
  // (capture::TakeKeeper::LandNextTurnAt); `heard()` says whether what is mixed now is heard
  // (audio::Engine::Heard): until it is, the replay waits to begin.
  Replay(PressLog log, toolkit::Scheduler& scheduler, std::function<bool(const std::string&)> press,
         std::function<int64_t()> frame, std::function<void(int64_t)> landAt,
         std::function<bool()> heard = nullptr, int sampleRate = 44100);
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // After the window is shown: presses the log's first press (its start) for a frame
  // kReplayLeadFrames ahead, now or once the sound is heard (a sound server may take two
  // seconds to start pulling); every later press keeps its distance in frames from it.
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
  // Fixes the shift and presses the log's first press.
  void PressFirst();
  // Presses the next press for its frame; false when the window refused it.
  bool PressNext();
  void End(bool byPerformer);

  PressLog log_;
  toolkit::Scheduler& scheduler_;
  std::function<bool(const std::string&)> press_;
  std::function<int64_t()> frame_;
  std::function<void(int64_t)> landAt_;
  std::function<bool()> heard_;
  int sampleRate_;
  std::function<void(bool)> ended_;
  toolkit::Worker worker_;
  std::size_t next_ = 0;
  int64_t base_ = 0;  // the engine frame of the log's frame 0: the one shift, fixed at the start
  bool running_ = false;
  bool pressing_ = false;
  bool waiting_ = false;  // for the sound to be heard, before the first press
};

}  // namespace capture
