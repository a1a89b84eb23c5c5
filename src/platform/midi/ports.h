// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace midi {

// Raw bytes of one complete MIDI message, delivered on the system's MIDI thread.
using MessageHandler = std::function<void(const unsigned char* bytes, std::size_t size)>;

// One open input port; closing it is destroying it.
class Input {
 public:
  virtual ~Input() = default;
};

// The system's MIDI inputs. Every call comes from the listener's own thread.
class Ports {
 public:
  virtual ~Ports() = default;
  // The names of the inputs there are now; none where there is no MIDI system.
  virtual std::vector<std::string> Names() = 0;
  // Opens the input of that name, or returns nullptr when it cannot be opened (now).
  virtual std::unique_ptr<Input> Open(const std::string& name, MessageHandler handler) = 0;
};

// The platform's MIDI system through RtMidi: ALSA's sequencer on Linux, CoreMIDI, WinMM.
std::unique_ptr<Ports> SystemPorts(const std::string& clientName);

}  // namespace midi
