// SPDX-License-Identifier: GPL-3.0-or-later
#include <RtMidi.h>

#include <filesystem>
#include <system_error>

#include "clock_out.h"

namespace midi {
namespace {

// An error callback that drops every error, so RtMidi prints nothing; failures show instead as a
// port that is not open or a thrown RtMidiError.
void Quiet(RtMidiError::Type, const std::string&, void*) {}

class RtClockPort final : public ClockPort {
 public:
  explicit RtClockPort(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
  // Destroying the clock port closes its virtual port.
  ~RtClockPort() override { out_->closePort(); }
  void Send(unsigned char byte) override { out_->sendMessage(&byte, 1); }

 private:
  std::unique_ptr<RtMidiOut> out_;
};

}  // namespace

std::unique_ptr<ClockPort> VirtualClockPort(const std::string& clientName,
                                            const std::string& portName) {
#if defined(__linux__)
  std::error_code error;
  // No sequencer device means no MIDI system; a failed check, held in error, counts as absent.
  if (!std::filesystem::exists("/dev/snd/seq", error)) return nullptr;
  const RtMidi::Api api = RtMidi::LINUX_ALSA;
#else
  const RtMidi::Api api = RtMidi::UNSPECIFIED;
#endif
  try {
    auto out = std::make_unique<RtMidiOut>(api, clientName);
    out->setErrorCallback(&Quiet);
    out->openVirtualPort(portName);
    // A port that did not open gives nullptr, just as a thrown error does.
    if (!out->isPortOpen()) return nullptr;
    return std::make_unique<RtClockPort>(std::move(out));
  } catch (const RtMidiError&) {
    return nullptr;
  }
}

}  // namespace midi
