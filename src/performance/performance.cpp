// SPDX-License-Identifier: GPL-3.0-or-later
#include "performance.h"

#include <string>

namespace performance {

using app::Window1;
using toolkit::PushButton;
using toolkit::Worker;

namespace {
const std::string kStopButton = "stopButton";
}

app::HandlerTable Performance::Handlers() {
  app::HandlerTable t;
  t.actions["play_Action"] = [this](Window1& w, PushButton& b) { play_Action(w, b); };
  t.actions["stop_Action"] = [this](Window1& w, PushButton& b) { stop_Action(w, b); };
  for (const Cell& cell : Cells()) {
    const std::string n = std::to_string(cell.number);
    t.actions["part" + n + "_Action"] = [this, &cell](Window1& w, PushButton&) { OncePress(w, cell); };
    t.actions["loop" + n + "_Action"] = [this, &cell](Window1& w, PushButton&) { LoopPress(w, cell); };
    t.actions["stop" + n + "_Action"] = [this, &cell](Window1& w, PushButton&) { StopPress(w, cell); };
    t.runs["Thread" + n + "_Run"] = [this, &cell](Window1& w, Worker& worker) {
      return CellRun(w, worker, cell);
    };
    t.updates["Thread" + n + "_UserInterfaceUpdate"] =
        [this](Window1& w, Worker&, const Worker::Messages* messages) {
          CellUserInterfaceUpdate(w, messages);
        };
  }
  t.runs["Thread15_Run"] = [this](Window1& w, Worker& worker) { return Thread15_Run(w, worker); };
  t.updates["Thread15_UserInterfaceUpdate"] =
      [this](Window1& w, Worker& worker, const Worker::Messages* messages) {
        Thread15_UserInterfaceUpdate(w, worker, messages);
      };
  return t;
}

void Performance::SetCellButtons(Window1& w, ButtonAccessor Cell::*kind, bool enabled) {
  for (const Cell& cell : Cells()) (w.*(cell.*kind))().Enabled(enabled);
}

void Performance::play_Action(Window1& w, PushButton&) {
  ++starts_;
  SetCellButtons(w, &Cell::part, true);
  SetCellButtons(w, &Cell::loop, true);
  w.with_text().Enabled(false);
  w.without_text().Enabled(false);
  toolkit::SkippedItems skipped;
  if (w.with_text().Value()) {
    textRunStart_ = starts_;
    w.Thread15().Start();
  } else {
    // Without its pattern the performance still begins, so that stop can end it.
    skipped.Attempt([&] {
      bank_.lefthands()->Volume(100);
      bank_.lefthands()->PlayLooping();
    });
  }
  w.play().Enabled(false);
  w.stop().Enabled(true);
  skipped.ThrowIfAny();
}

// The pattern first, then every cell's loop sound in cell order.
void Performance::StopPatternAndLoops(toolkit::SkippedItems& skipped) {
  skipped.Attempt([&] { bank_.lefthands()->Stop(); });
  for (const Cell& cell : Cells()) skipped.Attempt([&] { (bank_.*cell.loopSound)()->Stop(); });
}

// The stopped state, with "no text" chosen.
void Performance::EnterStoppedState(Window1& w) {
  w.play().Enabled(true);
  w.with_text().Enabled(true);
  w.with_text().Value(false);
  w.without_text().Enabled(true);
  w.without_text().Value(true);
  SetCellButtons(w, &Cell::loop, false);
  SetCellButtons(w, &Cell::part, false);
  SetCellButtons(w, &Cell::stop, false);
  w.stop().Enabled(false);
}

void Performance::stop_Action(Window1& w, PushButton&) {
  toolkit::SkippedItems skipped;
  StopPatternAndLoops(skipped);
  skipped.Attempt([&] { bank_.ostinova_3_with_text()->Stop(); });
  EnterStoppedState(w);
  skipped.ThrowIfAny();
}

void Performance::OncePress(Window1& w, const Cell& cell) {
  SetCellButtons(w, &Cell::part, false);
  SetCellButtons(w, &Cell::loop, false);
  (w.*cell.worker)().Start();
}

void Performance::LoopPress(Window1& w, const Cell& cell) {
  (bank_.*cell.loopSound)()->Volume(100);
  (bank_.*cell.loopSound)()->PlayLooping();
  SetCellButtons(w, &Cell::part, false);
  SetCellButtons(w, &Cell::loop, false);
  (w.*cell.stop)().Enabled(true);
}

void Performance::StopPress(Window1& w, const Cell& cell) {
  (bank_.*cell.loopSound)()->Stop();
  SetCellButtons(w, &Cell::loop, true);
  SetCellButtons(w, &Cell::part, true);
  (w.*cell.stop)().Enabled(false);
}

toolkit::Task Performance::CellRun(Window1& w, Worker& worker, const Cell& cell) {
  try {
    (bank_.*cell.onceSound)()->Volume(100);
    (bank_.*cell.onceSound)()->Play();
  } catch (const toolkit::Failure& failure) {
    // Reported at once; the lock-out still runs its time, so the cells unlock as they would.
    w.Reporter().Report(worker.Name() + "_Run", failure);
  }
  const double t0 = clock_.Microseconds();
  // Yields instead of sleeping so the window stays live; the hint lets the scheduler sleep until
  // the deadline. The lock-out is counted from playback.
  while (clock_.Microseconds() - t0 < cell.lockOutMicroseconds) {
    co_await toolkit::Yield::Until(t0 + cell.lockOutMicroseconds);
  }
  (w.*cell.worker)().AddUserInterfaceUpdate({{kStopButton, true}});
  (w.*cell.worker)().Stop();
}

namespace {

// Only the key's presence counts. A delivery runs inside the scheduler's pass on the main
// thread, so the other workers get their turn when it returns rather than between messages.
template <class F>
void ForEachStopButton(const Worker::Messages* messages, F&& change) {
  if (messages == nullptr) return;
  for (const toolkit::Dictionary& message : *messages) {
    if (message.HasKey(kStopButton)) change();
  }
}

}  // namespace

void Performance::CellUserInterfaceUpdate(Window1& w, const Worker::Messages* messages) {
  ForEachStopButton(messages, [&] {
    SetCellButtons(w, &Cell::part, true);
    SetCellButtons(w, &Cell::loop, true);
  });
}

toolkit::Task Performance::Thread15_Run(Window1& w, Worker&) {
  const std::uint64_t mine = textRunStart_;
  if (starts_ != mine) co_return;  // a stop and a plain start came before this run's first turn
  toolkit::SkippedItems skipped;
  // Without its recording the run ends at once, as the recording's end would end it.
  const bool recording = skipped.Attempt([&] {
    bank_.ostinova_3_with_text()->Volume(70);
    bank_.ostinova_3_with_text()->Play();
  });
  // The pattern lasts exactly as long as the recording; renewing it each turn is harmless.
  while (recording && bank_.ostinova_3_with_text()->IsPlaying()) {
    bank_.lefthands()->Volume(100);
    bank_.lefthands()->PlayLooping();
    // The recording's end and the stop button both come as events; the heartbeat covers the rest.
    co_await toolkit::Yield::UntilEvent();
    // Stop, then a later start: that performance is no longer this run's to end.
    if (starts_ != mine) co_return;
  }
  StopPatternAndLoops(skipped);
  w.Thread15().AddUserInterfaceUpdate({{kStopButton, true}});
  skipped.ThrowIfAny();
}

void Performance::Thread15_UserInterfaceUpdate(Window1& w, Worker&,
                                               const Worker::Messages* messages) {
  ForEachStopButton(messages, [&] { EnterStoppedState(w); });
}

}  // namespace performance
