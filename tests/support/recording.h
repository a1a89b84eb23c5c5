// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Stand-ins that log every sound call and control change in one ordered list, so a test can
// compare what a handler did, in what order, with what values.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/sound.h"
#include "sound/sound_bank.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/platform.h"
#include "platform/toolkit/window.h"

namespace fixture {

using Log = std::vector<std::string>;

inline std::string ItemOfFile(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  for (std::size_t i = 0; i < sound::kItemCount; ++i) {
    const auto& n = sound::NameOf(static_cast<sound::Item>(i));
    if (name == n.fileName) return n.name;
  }
  return name;
}

class RecordingSound final : public audio::Sound {
 public:
  RecordingSound(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

  void Volume(int volume) override {
    volume_ = volume;
    log_.push_back(name_ + ".Volume(" + std::to_string(volume) + ")");
  }
  int Volume() const override { return volume_; }
  void Play() override {
    state_ = State::Once;
    ++plays_;
    log_.push_back(name_ + ".Play");
  }
  void PlayLooping() override {
    state_ = State::Looping;
    log_.push_back(name_ + ".PlayLooping");
  }
  void Stop() override {
    state_ = State::Silent;
    log_.push_back(name_ + ".Stop");
  }
  bool IsPlaying() const override {
    if (state_ == State::Once && endsOnNextQuery_) const_cast<RecordingSound*>(this)->state_ = State::Silent;
    return state_ != State::Silent;
  }

  // A play-once reaching its end, as the engine would publish it.
  void Finish() {
    if (state_ == State::Once) state_ = State::Silent;
  }
  void NeverAnswersPlaying() { endsOnNextQuery_ = true; }
  bool Looping() const { return state_ == State::Looping; }
  bool PlayingOnce() const { return state_ == State::Once; }
  int Plays() const { return plays_; }

 private:
  enum class State { Silent, Once, Looping };
  std::string name_;
  Log& log_;
  int volume_ = 100;
  State state_ = State::Silent;
  int plays_ = 0;
  bool endsOnNextQuery_ = false;
};

// A resources folder of recording sounds; files can be made to fail or go missing.
class RecordingSource final : public sound::SoundSource {
 public:
  explicit RecordingSource(Log& log) : log_(log) {}

  std::optional<std::filesystem::path> folder = std::filesystem::path("/resources");
  std::set<std::string> failingFiles;  // exact file names whose open throws
  std::map<std::string, std::function<void(RecordingSound&)>> prepare;  // by item, at its open

  std::optional<std::filesystem::path> ResourcesFolder() override { return folder; }
  std::shared_ptr<audio::Sound> Open(const std::filesystem::path& file) override {
    const std::string name = file.filename().string();
    ++opens[name];
    if (failingFiles.count(name) != 0) throw std::runtime_error("not a sound file");
    auto sound = std::make_shared<RecordingSound>(ItemOfFile(file), log_);
    sounds[ItemOfFile(file)] = sound;
    if (auto it = prepare.find(ItemOfFile(file)); it != prepare.end()) it->second(*sound);
    return sound;
  }
  RecordingSound* Sound(const std::string& item) {
    auto it = sounds.find(item);
    return it == sounds.end() ? nullptr : it->second.get();
  }

  std::map<std::string, int> opens;
  std::map<std::string, std::shared_ptr<RecordingSound>> sounds;

 private:
  Log& log_;
};

// Logs "name.Enabled=1" or "name.Value=0" for every property the program assigns, in order.
class ControlLog final : public toolkit::WindowObserver {
 public:
  explicit ControlLog(Log& log) : log_(log) {}
  void ControlChanged(const toolkit::Control&) override {}
  void PropertySet(const toolkit::Control& control, std::string_view property, bool value) override {
    log_.push_back(control.Name() + "." + std::string(property) + "=" + (value ? "1" : "0"));
  }

 private:
  Log& log_;
};

// The platform's services, recorded; the event loop runs the late start-up step and returns.
class RecordingPlatform final : public toolkit::Platform {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> messageBoxes;
  std::function<void()> late;

  void UseSystemDarkAppearance() override { calls.push_back("UseSystemDarkAppearance"); }
  void InitializeToolkit() override { calls.push_back("InitializeToolkit"); }
  void AtLateStartup(std::function<void()> step) override {
    calls.push_back("AtLateStartup");
    late = std::move(step);
  }
  void SetApplication(toolkit::Application&) override { calls.push_back("SetApplication"); }
  void ShowWindow(toolkit::Window& window) override {
    calls.push_back("ShowWindow");
    shown = &window;
  }
  void ShowMessageBox(const std::string& text) override {
    calls.push_back("ShowMessageBox");
    messageBoxes.push_back(text);
  }
  int RunEventLoop() override {
    calls.push_back("RunEventLoop");
    if (late) late();
    return quitStatus;
  }
  void Quit(int status) override {
    calls.push_back("Quit");
    quitStatus = status;
  }

  toolkit::Window* shown = nullptr;
  int quitStatus = 0;
};

}  // namespace fixture
