// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The page's side of the sound: sounds that answer at once on the main thread and send what
// they are told to the audio worklet, which mixes them. Nothing here waits for the worklet: the
// commands of one turn go out as one message, and the worklet's news (a turn landed at a frame,
// a play-once reached its end, where a play head is) comes back as messages of its own.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/sound.h"

namespace web {

enum class Op : int32_t { Open = 0, Play = 1, PlayLooping = 2, Stop = 3, Volume = 4 };

// One command for one voice, as the worklet applies it; `generation` counts the voice's starts
// and stops exactly as its mixer voice does, so news of an end can be matched to its play.
struct Command {
  int32_t voice = 0;
  Op op = Op::Open;
  uint32_t generation = 0;
  int32_t volume = 100;
};

// A turn as one message: its number, then four words per command.
using Batch = std::vector<int32_t>;
inline constexpr std::size_t kBatchHeader = 1;
inline constexpr std::size_t kCommandWords = 4;
inline void AppendCommand(Batch& batch, const Command& c) {
  batch.insert(batch.end(),
               {c.voice, static_cast<int32_t>(c.op), static_cast<int32_t>(c.generation), c.volume});
}
inline Command CommandAt(const int32_t* batch, std::size_t index) {
  const int32_t* w = batch + kBatchHeader + index * kCommandWords;
  return {w[0], static_cast<Op>(w[1]), static_cast<uint32_t>(w[2]), w[3]};
}

// Groups commands into turns and sends each turn whole when it closes; a command given outside
// a turn is a turn of its own. Main thread only.
class CommandPath {
 public:
  using Send = std::function<void(const Batch&)>;
  explicit CommandPath(Send send) : send_(std::move(send)) {}

  void OpenTurn();
  // Sends the turn, empty or not: its landing still tells where the press took effect.
  uint64_t CloseTurn();
  bool TurnOpen() const { return open_; }
  void Give(const Command& command);

  struct Landing {
    uint64_t turn = 0;  // every turn up to this one has landed, 0 for none yet
    int64_t frame = 0;  // the first frame that turn's commands sounded in
  };
  // The worklet's news, as it arrives.
  void Landed(uint64_t turn, int64_t frame);
  void Mixed(int64_t frame) { frame_ = std::max(frame_, frame); }
  Landing LastLanding() const { return landing_; }
  // The newest frame the worklet has told of; commands given now land after it.
  int64_t Frame() const { return frame_; }
  uint64_t ClosedTurns() const { return closed_; }

 private:
  Send send_;
  Batch batch_;
  bool open_ = false;
  uint64_t closed_ = 0;
  Landing landing_;
  int64_t frame_ = 0;
};

// The sounds of the page. Each answers its five operations at once from what it was told; a
// play-once stops playing when the worklet says it reached its end, or at once when its file
// could not be had, so a text run whose recording failed ends as if the recording had.
class WorkletSounds {
 public:
  // `changed` is told of anything a waiting worker may see: a play-once ended, a file failed.
  WorkletSounds(CommandPath& path, std::function<void()> changed);
  ~WorkletSounds();

  // A new voice in the worklet, silent until its samples arrive; returns its sound and number.
  std::shared_ptr<audio::Sound> Open(int* voice);

  void Ended(int voice, uint32_t generation);
  void Position(int voice, int64_t frame);
  void Loaded(int voice, int64_t lengthFrames);
  void Failed(int voice);
  int Count() const { return static_cast<int>(voices_.size()); }

  struct State;

 private:
  CommandPath& path_;
  std::function<void()> changed_;
  std::vector<std::shared_ptr<State>> voices_;
};

}  // namespace web
