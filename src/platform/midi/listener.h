// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ports.h"

namespace midi {

// Listens on every MIDI input: opens all that exist, looks again every few seconds for ones
// plugged in later, and lets go of ones that went away so they reopen when they come back.
// No MIDI system and no device are normal and say nothing.
class Listener {
 public:
  // Called on a MIDI thread with the note of each note-on; it must hand the note on and return.
  using NoteHandler = std::function<void(int note)>;

  // With `rescan` zero nothing looks again by itself; Rescan then does it.
  Listener(std::unique_ptr<Ports> ports, NoteHandler onNote,
           std::chrono::milliseconds rescan = std::chrono::seconds(2));
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Opens the inputs that appeared and closes those that went away since the last look.
  void Rescan();
  std::vector<std::string> OpenNames() const;

 private:
  void Run(std::chrono::milliseconds period);

  std::unique_ptr<Ports> ports_;
  NoteHandler onNote_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Input>> open_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace midi
