// SPDX-License-Identifier: GPL-3.0-or-later
#include "listener.h"

#include <algorithm>
#include <exception>

#include "message.h"

namespace midi {

Listener::Listener(std::unique_ptr<Ports> ports, NoteHandler onNote,
                   std::chrono::milliseconds rescan)
    : ports_(std::move(ports)), onNote_(std::move(onNote)) {
  if (rescan.count() > 0) thread_ = std::thread([this, rescan] { Run(rescan); });
}

Listener::~Listener() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Closing an input waits for its MIDI thread, which may be calling onNote_ right now.
  std::lock_guard lock(mutex_);
  open_.clear();
}

void Listener::Run(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    Rescan();
    lock.lock();
    wake_.wait_for(lock, period, [this] { return stopping_; });
  }
}

void Listener::Rescan() {
  std::lock_guard lock(mutex_);
  if (stopping_ || !ports_) return;
  std::vector<std::string> names;
  try {
    names = ports_->Names();
  } catch (const std::exception&) {
    // A MIDI system that refuses to list its ports has none to offer this time.
  }
  for (auto it = open_.begin(); it != open_.end();) {
    if (std::find(names.begin(), names.end(), it->first) == names.end()) {
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& name : names) {
    if (open_.count(name) != 0) continue;
    std::unique_ptr<Input> input;
    try {
      input = ports_->Open(name, [this](const unsigned char* bytes, std::size_t size) {
        if (const auto note = NoteOnIn(bytes, size)) onNote_(*note);
      });
    } catch (const std::exception&) {
      // Busy or gone already: the next look tries again.
    }
    if (input) open_.emplace(name, std::move(input));
  }
}

std::vector<std::string> Listener::OpenNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, input] : open_) names.push_back(name);
  return names;
}

}  // namespace midi
