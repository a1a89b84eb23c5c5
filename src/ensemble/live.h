// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ensemble.h"
#include "frame_clock.h"
#include "platform/audio/engine.h"
#include "platform/link/session.h"
#include "platform/midi/clock_out.h"
#include "platform/toolkit/window.h"

namespace ensemble {

// What --link and --midi-clock add to the window's performance: the Link session with its
// rules over start and stop, and the MIDI clock that follows the pattern, both timed by the
// output's frames. Main thread only, but for BlockLeft.
class Live {
 public:
  struct Options {
    bool link = false;
    bool midiClock = false;
    int sampleRate = 44100;
    std::function<void(const std::string&)> notice;
  };
  // Joins the session and opens the MIDI port before the engine runs, so the first blocks are
  // timed already.
  explicit Live(Options options);
  ~Live();
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // Once the engine exists: its blocks are timed from here on.
  void Attach(const audio::Engine& engine) { engine_.store(&engine, std::memory_order_release); }
  // The engine's tap: audio thread, wait-free.
  void BlockLeft(int frames) noexcept;

  struct Hooks {
    std::function<void(std::function<void()>)> post;
    std::function<void(const std::string&)> press;
    std::function<void(int64_t)> landAt;
    // The count of linked others and the start button's description, on the main thread.
    std::function<void(std::size_t, const std::string&)> showOthers;
  };
  // Once the window is shown.
  void Begin(toolkit::Window& window, Hooks hooks);
  // The pattern is heard from this engine frame on; the performance has stopped.
  void Started(int64_t frame);
  void Stopped();
  // Before the window goes.
  void End();

  bool Linked() const { return session_ != nullptr; }
  const FrameClock& Clock() const { return clock_; }

 private:
  class StopWatch;

  Options options_;
  std::unique_ptr<linking::Session> session_;
  FrameClock clock_;
  std::atomic<const audio::Engine*> engine_{nullptr};
  static_assert(std::atomic<const audio::Engine*>::is_always_lock_free);
  std::unique_ptr<midi::ClockOut> midiClock_;
  std::unique_ptr<Ensemble> ensemble_;
  std::unique_ptr<StopWatch> stopWatch_;
  toolkit::Window* window_ = nullptr;
};

}  // namespace ensemble
