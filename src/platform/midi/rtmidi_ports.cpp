// SPDX-License-Identifier: GPL-3.0-or-later
#include <RtMidi.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "ports.h"

namespace midi {

namespace {

// RtMidi writes its complaints to standard error unless given somewhere else to put them.
void Quiet(RtMidiError::Type, const std::string&, void*) {}

RtMidi::Api PlatformApi() {
#if defined(__linux__)
  // JACK would print its own complaints about a server that isn't running.
  return RtMidi::LINUX_ALSA;
#else
  return RtMidi::UNSPECIFIED;
#endif
}

// Without the sequencer device the ALSA library prints an error for every attempt to open it.
bool SystemHasMidi() {
#if defined(__linux__)
  std::error_code error;
  return std::filesystem::exists("/dev/snd/seq", error);
#else
  return true;
#endif
}

class RtInput final : public Input {
 public:
  RtInput(std::unique_ptr<RtMidiIn> in, std::unique_ptr<MessageHandler> handler)
      : in_(std::move(in)), handler_(std::move(handler)) {}
  ~RtInput() override {
    in_->cancelCallback();
    in_->closePort();
  }

 private:
  std::unique_ptr<RtMidiIn> in_;
  std::unique_ptr<MessageHandler> handler_;
};

class RtPorts final : public Ports {
 public:
  explicit RtPorts(std::string clientName) : clientName_(std::move(clientName)) {}

  std::vector<std::string> Names() override {
    std::vector<std::string> names;
    RtMidiIn* scanner = Scanner();
    if (scanner == nullptr) return names;
    const unsigned count = scanner->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      std::string name = scanner->getPortName(i);
      if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
  }

  std::unique_ptr<Input> Open(const std::string& name, MessageHandler handler) override {
    if (!SystemHasMidi()) return nullptr;
    auto in = std::make_unique<RtMidiIn>(PlatformApi(), clientName_);
    in->setErrorCallback(&Quiet, nullptr);
    const unsigned count = in->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      if (in->getPortName(i) != name) continue;
      auto owned = std::make_unique<MessageHandler>(std::move(handler));
      in->setCallback(
          [](double, std::vector<unsigned char>* message, void* user) {
            if (message != nullptr && !message->empty()) {
              (*static_cast<MessageHandler*>(user))(message->data(), message->size());
            }
          },
          owned.get());
      in->openPort(i, clientName_ + " in");
      if (!in->isPortOpen()) return nullptr;
      return std::make_unique<RtInput>(std::move(in), std::move(owned));
    }
    return nullptr;
  }

 private:
  // One client kept for listing, so a look every few seconds opens nothing new.
  RtMidiIn* Scanner() {
    if (!scanner_) {
      if (!SystemHasMidi()) return nullptr;
      scanner_ = std::make_unique<RtMidiIn>(PlatformApi(), clientName_);
      scanner_->setErrorCallback(&Quiet, nullptr);
    }
    return scanner_.get();
  }

  std::string clientName_;
  std::unique_ptr<RtMidiIn> scanner_;
};

}  // namespace

std::unique_ptr<Ports> SystemPorts(const std::string& clientName) {
  return std::make_unique<RtPorts>(clientName);
}

}  // namespace midi
