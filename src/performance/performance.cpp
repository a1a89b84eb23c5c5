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

void Performance::SetPartButtons(Window1& w, bool enabled) {
  for (const Cell& cell : Cells()) (w.*cell.part)().Enabled(enabled);
}

void Performance::SetLoopButtons(Window1& w, bool enabled) {
  for (const Cell& cell : Cells()) (w.*cell.loop)().Enabled(enabled);
}

void Performance::SetStopButtons(Window1& w, bool enabled) {
  for (const Cell& cell : Cells()) (w.*cell.stop)().Enabled(enabled);
}

void Performance::play_Action(Window1& w, PushButton&) {
  SetPartButtons(w, true);
  SetLoopButtons(w, true);
  w.with_text().Enabled(false);
  w.without_text().Enabled(false);
  if (w.with_text().Value()) {
    w.Thread15().Start();
  } else {
    bank_.lefthands()->Volume(100);
    bank_.lefthands()->PlayLooping();
  }
  w.play().Enabled(false);
  w.stop().Enabled(true);
}

// The pattern first, then every cell's loop sound in cell order.
void Performance::StopPatternAndLoops() {
  bank_.lefthands()->Stop();
  for (const Cell& cell : Cells()) (bank_.*cell.loopSound)()->Stop();
}

// The stopped state, with "no text" chosen.
void Performance::EnterStoppedState(Window1& w) {
  w.play().Enabled(true);
  w.with_text().Enabled(true);
  w.with_text().Value(false);
  w.without_text().Enabled(true);
  w.without_text().Value(true);
  SetLoopButtons(w, false);
  SetPartButtons(w, false);
  SetStopButtons(w, false);
  w.stop().Enabled(false);
}

void Performance::stop_Action(Window1& w, PushButton&) {
  StopPatternAndLoops();
  bank_.ostinova_3_with_text()->Stop();
  EnterStoppedState(w);
}

void Performance::OncePress(Window1& w, const Cell& cell) {
  SetPartButtons(w, false);
  SetLoopButtons(w, false);
  (w.*cell.worker)().Start();
}

void Performance::LoopPress(Window1& w, const Cell& cell) {
  (bank_.*cell.loopSound)()->Volume(100);
  (bank_.*cell.loopSound)()->PlayLooping();
  SetPartButtons(w, false);
  SetLoopButtons(w, false);
  (w.*cell.stop)().Enabled(true);
}

void Performance::StopPress(Window1& w, const Cell& cell) {
  (bank_.*cell.loopSound)()->Stop();
  SetLoopButtons(w, true);
  SetPartButtons(w, true);
  (w.*cell.stop)().Enabled(false);
}

toolkit::Task Performance::CellRun(Window1& w, Worker&, const Cell& cell) {
  (bank_.*cell.onceSound)()->Volume(100);
  (bank_.*cell.onceSound)()->Play();
  const double t0 = clock_.Microseconds();
  // Polls instead of sleeping so the window stays live; the lock-out is counted from playback.
  while (clock_.Microseconds() - t0 < cell.lockOutMicroseconds) {
    co_await toolkit::Yield::Until(t0 + cell.lockOutMicroseconds);
  }
  (w.*cell.worker)().AddUserInterfaceUpdate({{kStopButton, true}});
  (w.*cell.worker)().Stop();
}

// Only the key's presence counts. A delivery runs inside the scheduler's pass on the main
// thread, so the other workers get their turn when it returns rather than between messages.
void Performance::CellUserInterfaceUpdate(Window1& w, const Worker::Messages* messages) {
  if (messages == nullptr) return;
  for (const toolkit::Dictionary& message : *messages) {
    if (!message.HasKey(kStopButton)) continue;
    SetPartButtons(w, true);
    SetLoopButtons(w, true);
  }
}

toolkit::Task Performance::Thread15_Run(Window1& w, Worker&) {
  bank_.ostinova_3_with_text()->Volume(70);
  bank_.ostinova_3_with_text()->Play();
  // The pattern lasts exactly as long as the recording; renewing it each turn is harmless.
  while (bank_.ostinova_3_with_text()->IsPlaying()) {
    bank_.lefthands()->Volume(100);
    bank_.lefthands()->PlayLooping();
    // The recording's end and the stop button both come as events; the heartbeat covers the rest.
    co_await toolkit::Yield::UntilEvent();
  }
  StopPatternAndLoops();
  w.Thread15().AddUserInterfaceUpdate({{kStopButton, true}});
}

void Performance::Thread15_UserInterfaceUpdate(Window1& w, Worker&,
                                               const Worker::Messages* messages) {
  if (messages == nullptr) return;
  for (const toolkit::Dictionary& message : *messages) {
    if (!message.HasKey(kStopButton)) continue;
    EnterStoppedState(w);
  }
}

}  // namespace performance
