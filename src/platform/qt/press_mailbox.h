// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qtview {

// Brings presses from other threads (a MIDI input's) to the main thread, where the model lives.
// Until it is opened, and after it is closed, a press posted to it is dropped: there is no
// window to take it. While a modal box is open, presses that reach the main thread are dropped.
class PressMailbox {
 public:
  // Made on the main thread; `press` runs there.
  explicit PressMailbox(std::function<void(const std::string&)> press);
  ~PressMailbox();
  PressMailbox(const PressMailbox&) = delete;
  PressMailbox& operator=(const PressMailbox&) = delete;

  void Open();
  void Close();
  // From any thread; returns at once.
  void Post(std::string name);

 private:
  void Deliver();

  std::function<void(const std::string&)> press_;
  // Its thread is the main thread; a delivery queued to it dies with it.
  QObject context_;
  std::mutex mutex_;
  bool open_ = false;
  bool queued_ = false;
  std::vector<std::string> pending_;
};

}  // namespace qtview
