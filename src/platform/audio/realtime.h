// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Debug-build checks of the sound layer's real-time promises: the audio thread never blocks,
// locks or allocates, one thread at a time mixes, and a control call (Play, Stop, Volume,
// IsPlaying, from any thread, the main thread above all) never waits. Release builds keep none.

#include <atomic>
#include <cassert>

namespace audio::detail {

#ifndef NDEBUG
inline thread_local bool onAudioThread = false;
inline thread_local int controlCallDepth = 0;
#endif

// Any thread; wait-free.
inline bool OnAudioThread() noexcept {
#ifndef NDEBUG
  return onAudioThread;
#else
  return false;
#endif
}

// Marks the thread that mixes for one block, and checks that no other mixes at the same time.
class AudioThreadScope {
 public:
#ifndef NDEBUG
  explicit AudioThreadScope(std::atomic<bool>& mixing) noexcept : mixing_(mixing) {
    [[maybe_unused]] const bool other = mixing_.exchange(true, std::memory_order_acquire);
    assert(!other && "two threads mix at once");
    onAudioThread = true;
  }
  ~AudioThreadScope() {
    onAudioThread = false;
    mixing_.store(false, std::memory_order_release);
  }

 private:
  std::atomic<bool>& mixing_;
#else
  explicit AudioThreadScope(std::atomic<bool>&) noexcept {}
#endif
};

// Marks a control call; anything that may block asserts it is in none.
class ControlCallScope {
 public:
#ifndef NDEBUG
  ControlCallScope() noexcept { ++controlCallDepth; }
  ~ControlCallScope() { --controlCallDepth; }
#else
  ControlCallScope() noexcept {}
#endif
};

// Called before anything that may block (a lock, a join, a file).
inline void AssertMayBlock() noexcept {
#ifndef NDEBUG
  assert(!onAudioThread && "the audio thread never blocks");
  assert(controlCallDepth == 0 && "a control call never blocks");
#endif
}

// A compare-and-swap loop retries only when another thread changed the word meanwhile; this
// many retries in one call would mean a livelock, i.e. a caller that in effect waits.
constexpr int kMaxControlRetries = 10000;

}  // namespace audio::detail
