// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/midi/listener.h"
#include "platform/midi/message.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(MidiMessage, OnlyANoteOnWithVelocityIsANote) {
  const std::vector<std::pair<Bytes, std::optional<int>>> cases = {
      {{0x90, 36, 100}, 36},              // channel 1
      {{0x9F, 82, 1}, 82},                // channel 16, the softest touch
      {{0x90, 36, 0}, std::nullopt},      // note-off spelt as a note-on
      {{0x80, 36, 64}, std::nullopt},     // note-off
      {{0xB0, 36, 127}, std::nullopt},    // a controller
      {{0xA0, 36, 127}, std::nullopt},    // aftertouch
      {{0x90, 36}, std::nullopt},         // cut short
      {{0x90, 0x80, 100}, std::nullopt},  // not a data byte
      {{}, std::nullopt},
  };
  for (const auto& [bytes, note] : cases) {
    EXPECT_EQ(midi::NoteOnIn(bytes.data(), bytes.size()), note)
        << (bytes.empty() ? -1 : int(bytes[0]));
  }
}

// A MIDI system whose ports come and go as the test says, and whose open inputs it can play.
struct FakeSystem {
  std::vector<std::string> present;
  std::set<std::string> refusing;
  bool listingFails = false;
  std::map<std::string, midi::MessageHandler> open;
  int opens = 0;
};

class FakeInput final : public midi::Input {
 public:
  FakeInput(FakeSystem& s, std::string name) : s_(s), name_(std::move(name)) {}
  ~FakeInput() override { s_.open.erase(name_); }

 private:
  FakeSystem& s_;
  std::string name_;
};

class FakePorts final : public midi::Ports {
 public:
  explicit FakePorts(FakeSystem& s) : s_(s) {}
  std::vector<std::string> Names() override {
    if (s_.listingFails) throw std::runtime_error("no sequencer");
    return s_.present;
  }
  std::unique_ptr<midi::Input> Open(const std::string& name, midi::MessageHandler h) override {
    ++s_.opens;
    if (s_.refusing.count(name) != 0) throw std::runtime_error("busy");
    s_.open[name] = std::move(h);
    return std::make_unique<FakeInput>(s_, name);
  }

 private:
  FakeSystem& s_;
};

struct ListenerTest : ::testing::Test {
  FakeSystem system;
  std::vector<int> notes;
  midi::Listener listener{std::make_unique<FakePorts>(system),
                          [this](int n) { notes.push_back(n); }, std::chrono::milliseconds(0)};

  void Send(const std::string& port, Bytes bytes) {
    system.open.at(port)(bytes.data(), bytes.size());
  }
};

TEST_F(ListenerTest, ListensOnEveryPortAndPassesOnlyNoteOns) {
  system.present = {"pads", "keys"};
  listener.Rescan();
  EXPECT_EQ(listener.OpenNames(), (std::vector<std::string>{"keys", "pads"}));
  Send("pads", {0x90, 36, 100});
  Send("keys", {0x91, 60, 90});
  Send("keys", {0x91, 60, 0});
  Send("keys", {0x81, 60, 0});
  EXPECT_EQ(notes, (std::vector<int>{36, 60}));
}

TEST_F(ListenerTest, PicksUpPortsPluggedInLaterAndReopensOnesThatCameBack) {
  listener.Rescan();  // nothing plugged in: silent, no input
  EXPECT_TRUE(listener.OpenNames().empty());

  system.present = {"pads"};
  listener.Rescan();
  listener.Rescan();  // a port already open is not opened twice
  EXPECT_EQ(system.opens, 1);
  ASSERT_EQ(system.open.count("pads"), 1u);

  system.present = {};
  listener.Rescan();
  EXPECT_TRUE(system.open.empty()) << "a port gone away is let go";

  system.present = {"pads"};
  listener.Rescan();
  Send("pads", {0x90, 43, 64});
  EXPECT_EQ(notes, std::vector<int>{43});
}

TEST_F(ListenerTest, ARefusingSystemOrPortIsTriedAgainLaterWithoutAWord) {
  system.listingFails = true;
  EXPECT_NO_THROW(listener.Rescan());
  system.listingFails = false;
  system.present = {"busy", "pads"};
  system.refusing = {"busy"};
  EXPECT_NO_THROW(listener.Rescan());
  EXPECT_EQ(listener.OpenNames(), std::vector<std::string>{"pads"});
  system.refusing.clear();
  listener.Rescan();
  EXPECT_EQ(listener.OpenNames(), (std::vector<std::string>{"busy", "pads"}));
}

TEST(MidiListener, LooksAgainByItselfAndStopsCleanly) {
  FakeSystem system;
  system.present = {"pads"};
  std::atomic<int> notes{0};
  {
    midi::Listener listener(
        std::make_unique<FakePorts>(system), [&](int) { ++notes; }, std::chrono::milliseconds(5));
    // The first look happens at once on the listener's own thread; wait for it by state.
    for (int i = 0; i < 2000 && listener.OpenNames().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(listener.OpenNames(), std::vector<std::string>{"pads"});
  }
  EXPECT_TRUE(system.open.empty()) << "every input closed with the listener";
}

TEST(MidiListener, WithNoMidiSystemTheRealPortsAreQuietAndEmpty) {
  // On a machine without a sequencer this lists nothing; on one with, it must not throw either.
  auto ports = midi::SystemPorts("Ostinova 3 test");
  EXPECT_NO_THROW(ports->Names());
}

}  // namespace
