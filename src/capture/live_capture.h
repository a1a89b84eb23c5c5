// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/command_line.h"
#include "capture/press_log.h"
#include "capture/recorder.h"
#include "capture/replay.h"
#include "capture/take_keeper.h"
#include "platform/audio/engine.h"
#include "platform/toolkit/window.h"
#include "platform/toolkit/worker.h"

namespace capture {

// What the window's performance keeps and replays: every take into the takes folder, the
// recording of --record from the first start on, and the replay of --replay, which hands over
// to the performer at their first press. Main thread only, but for Tap.
class LiveCapture {
 public:
  // Reads the log to replay and creates the recording's file, before any window opens: a log
  // that cannot be replayed or a file that cannot be made are refused now (LogError,
  // RecorderError), before a take is played that could not be kept.
  LiveCapture(const CommandLine& command, int sampleRate,
              std::function<void(const std::string&)> notice);
  ~LiveCapture();
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;

  // The engine's tap: audio thread, wait-free.
  void Tap(const float* interleavedStereo, int frames) noexcept;

  struct Hooks {
    // Presses a push button of the shown window as a click would.
    std::function<void(const std::string&)> press;
    // Calls `poll` every couple of milliseconds until it returns false; called again later to
    // start again.
    std::function<void()> pollSoon;
  };
  // Once the window is shown: the keeper follows it, and the replay begins.
  void Begin(audio::Engine& engine, toolkit::Window& window, toolkit::Scheduler& scheduler,
             Hooks hooks);
  // For the poll that `pollSoon` arranges: true while a press still waits for its landing.
  bool Poll();
  // Told of every take's start, with the engine frame its start press landed at.
  void OnStart(std::function<void(int64_t engineFrame)> started);
  // The commands of the press under way land at this engine frame.
  void LandAt(int64_t frame);
  // Before the window goes: writes what has landed and lets go of the window.
  void End();

 private:
  class PerformerPresses;

  std::function<void(const std::string&)> notice_;
  std::optional<PressLog> replayLog_;
  std::unique_ptr<Recorder> recorder_;
  std::vector<std::function<void(int64_t)>> started_;
  toolkit::Window* window_ = nullptr;
  std::unique_ptr<PerformerPresses> performer_;
  std::unique_ptr<TakeKeeper> keeper_;
  std::unique_ptr<Replay> replay_;
};

}  // namespace capture
