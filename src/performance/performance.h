// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "app/handlers.h"
#include "cells.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/failure.h"

namespace performance {

// What the controls do: start and stop, the cell buttons, the cell workers and the text run.
// Every handler applies a fixed list of changes in a fixed order and reads no state, except
// start's look at the radio choice and the text run's poll of the recording. Start, stop and the
// end of the text run skip a sound item they cannot obtain, finish every other step and report
// the skipped items once, so a damaged file never leaves the performer unable to start again.
class Performance {
 public:
  Performance(sound::SoundBank& bank, toolkit::Clock& clock) : bank_(bank), clock_(clock) {}

  // Every handler by the name the window binds it under.
  app::HandlerTable Handlers();

  void play_Action(app::Window1& w, toolkit::PushButton& button);
  void stop_Action(app::Window1& w, toolkit::PushButton& button);

  // The bodies that serve the fourteen handlers of each kind.
  void OncePress(app::Window1& w, const Cell& cell);
  void LoopPress(app::Window1& w, const Cell& cell);
  void StopPress(app::Window1& w, const Cell& cell);
  toolkit::Task CellRun(app::Window1& w, toolkit::Worker& worker, const Cell& cell);
  void CellUserInterfaceUpdate(app::Window1& w, const toolkit::Worker::Messages* messages);

  toolkit::Task Thread15_Run(app::Window1& w, toolkit::Worker& worker);
  void Thread15_UserInterfaceUpdate(app::Window1& w, toolkit::Worker& worker,
                                    const toolkit::Worker::Messages* messages);

 private:
  void SetCellButtons(app::Window1& w, ButtonAccessor Cell::*kind, bool enabled);
  void StopPatternAndLoops(toolkit::SkippedItems& skipped);
  void EnterStoppedState(app::Window1& w);

  sound::SoundBank& bank_;
  toolkit::Clock& clock_;
  // Counts start presses; a text run belongs to the start that launched it and stands down
  // once a later start has begun another performance, however late its next turn comes.
  std::uint64_t starts_ = 0;
  std::uint64_t textRunStart_ = 0;
};

}  // namespace performance
