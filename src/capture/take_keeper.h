// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/toolkit/window.h"
#include "platform/toolkit/worker.h"
#include "takes_folder.h"

namespace capture {

// Keeps every take: from a start press to the stopped state, each press the window lets
// through is written to a log in the takes folder, with the engine frame at which it took
// effect, counted from the start press.
//
// Landing frames: a press and the scheduler pass that follows it (where a cell's worker plays
// its sound) form one engine turn, and so does every other pass (the text run's end stops the
// pattern in one); the engine lands a turn's commands whole at one frame and tells which turn
// landed where. A press is written once its turn has landed, a few milliseconds later; Poll
// learns of it.
//
// Main thread only, like the window and the scheduler it observes.
class TakeKeeper final : public toolkit::WindowObserver, public toolkit::PassObserver {
 public:
  struct Options {
    // nullopt: no folder can be found; every take is reported as not kept, once.
    std::optional<std::filesystem::path> folder;
    std::size_t keep = TakesFolder::kKeep;
    // One line for the performer, at most once per run: a take that cannot be kept.
    std::function<void(const std::string&)> notice;
    // The take's start time, for its file's name.
    std::function<std::time_t()> now;
  };

  TakeKeeper(audio::Engine& engine, toolkit::Window& window, toolkit::Scheduler& scheduler,
             Options options);
  ~TakeKeeper() override;
  TakeKeeper(const TakeKeeper&) = delete;
  TakeKeeper& operator=(const TakeKeeper&) = delete;

  // The take that begins next (or runs now) is a replay's: it is followed but not written, since
  // its log exists already.
  void ReplayBegins();
  // The performer pressed during a replay: from here the take is a new one, written whole from
  // its start press and kept like any other.
  void PerformerTookOver();

  // The next turn this keeper closes lands at engine frame `frame` (or, if that frame is mixed
  // by then, at the next block's first), and its presses are logged at the frame it took effect.
  // For a start quantised to a shared beat, and for a replay that keeps the take's frames.
  void LandNextTurnAt(int64_t frame) { landNextAt_ = frame; }

  // Told of every take's start, with the engine frame at which its start press landed.
  void OnStart(std::function<void(int64_t engineFrame)> started) { started_ = std::move(started); }
  // Told when a press begins to wait for its landing: the caller arranges a Poll soon.
  void OnPending(std::function<void()> pending) { onPending_ = std::move(pending); }
  // Writes every press whose turn has landed. True while some press still waits: poll again.
  bool Poll();

  // Turns whose commands the engine had to apply before the turn closed (held too long), so
  // that their presses' frames may be off by the blocks they waited.
  uint64_t ForcedLandings() const { return engine_.ForcedLandings() - forcedAtStart_; }
  // For each press written so far: the control, and the frames from the press to its landing
  // (the wait for its turn to close and for the next block).
  const std::vector<std::pair<std::string, int64_t>>& LandingDelays() const { return delays_; }
  // The file the current or last take went to.
  const std::filesystem::path& LastFile() const { return lastFile_; }

  void ControlChanged(const toolkit::Control&) override {}
  void Pressing(const toolkit::Control& control) override;
  void Pressed(const toolkit::Control& control) override;
  void BeforePass() override;
  void AfterPass() override;

 private:
  struct Event {
    std::string control;  // empty for the end
    bool begins = false;  // the first line of a take
    int64_t frame = -1;   // the engine frame it landed at, once known
    int64_t pressed = 0;  // the engine frame when it was pressed
    bool joined = false;  // the next press came before this one's pass
    uint64_t turn = 0;    // the engine turn it went with, 0 while that is open
  };
  void Open();
  void Close();
  void Learn();
  void Write(const Event& event);
  // A new file for the take in the folder; false, reported and writing off, when none can be made.
  bool CreateFile();
  void WriteLine(const std::string& line);
  void EndTake();
  void Report(const std::string& reason);
  bool Stopped() const;

  audio::Engine& engine_;
  toolkit::Window& window_;
  toolkit::Scheduler& scheduler_;
  Options options_;
  std::function<void(int64_t)> started_;
  std::function<void()> onPending_;
  std::optional<int64_t> landNextAt_;

  bool open_ = false;
  bool inPass_ = false;
  bool awaitingPass_ = false;
  uint64_t closedTurns_ = 0;
  uint64_t forcedAtStart_ = 0;
  uint64_t forcedSeen_ = 0;
  bool forcedReported_ = false;
  bool running_ = false;  // a take is under way, as the presses go
  bool replayNext_ = false;
  std::vector<Event> pending_;  // in order, as their turns land
  std::vector<Event> landed_;

  // The take being written, as the landings come in.
  bool writing_ = false;
  bool replay_ = false;  // the take is a replay's, held in `held_` in case the performer takes over
  std::string held_;
  std::vector<std::string> turn_;  // presses of one turn, written together on one line
  int fd_ = -1;
  int64_t startFrame_ = 0;
  bool reported_ = false;
  std::filesystem::path lastFile_;
  std::vector<std::pair<std::string, int64_t>> delays_;
};

}  // namespace capture
