// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "command_path.h"
#include "platform/toolkit/window.h"
#include "platform/toolkit/worker.h"

namespace web {

// Keeps every take in the press-log format, as the desktop does, for the page to store: from
// a start press to the stopped state, each press the window lets through with the worklet frame
// at which it took effect, counted from the start press.
//
// A press and the scheduler pass that follows it form one turn of the command path, and so does
// every other pass; the worklet lands a turn whole at one block's first frame and tells which
// turn landed where. A press is written once its turn has landed.
//
// Main thread only, like the window and the scheduler it observes.
class TakeLog final : public toolkit::WindowObserver, public toolkit::PassObserver {
 public:
  // Told with the take's name (its local start time, "2026-12-13_21-04-59.log") and the whole
  // text so far, each time a line is added.
  using Save = std::function<void(const std::string& name, const std::string& text)>;

  TakeLog(CommandPath& path, toolkit::Window& window, toolkit::Scheduler& scheduler, Save save,
          std::function<std::time_t()> now = nullptr);
  ~TakeLog() override;
  TakeLog(const TakeLog&) = delete;
  TakeLog& operator=(const TakeLog&) = delete;

  // Writes every press whose turn has landed; call when the worklet tells of a landing.
  void Poll();
  const std::string& Text() const { return text_; }
  const std::string& Name() const { return name_; }

  void ControlChanged(const toolkit::Control&) override {}
  void Pressing(const toolkit::Control& control) override;
  void Pressed(const toolkit::Control& control) override;
  void BeforePass() override;
  void AfterPass() override;

 private:
  struct Event {
    std::string control;  // empty for the end
    bool begins = false;
    bool joined = false;  // the next press came before this one's pass
    int64_t frame = -1;
    uint64_t turn = 0;  // the turn it went out with, once closed
  };
  void Open();
  void Close();
  void Write(const Event& event);
  bool Stopped() const;

  CommandPath& path_;
  toolkit::Window& window_;
  toolkit::Scheduler& scheduler_;
  Save save_;
  std::function<std::time_t()> now_;

  bool open_ = false;
  bool inPass_ = false;
  bool awaitingPass_ = false;
  bool running_ = false;
  std::vector<Event> pending_;

  bool writing_ = false;
  int64_t startFrame_ = 0;
  std::vector<std::string> turn_;
  std::string name_;
  std::string text_;
};

// "YYYY-MM-DD_HH-MM-SS.log" for a local time.
std::string TakeName(std::time_t start);

}  // namespace web
