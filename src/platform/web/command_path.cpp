// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_path.h"

#include <algorithm>

namespace web {

// Opening is idempotent: a second call while a turn is open keeps the commands given so far. The
// header word stays 0 until CloseTurn numbers the turn.
void CommandPath::OpenTurn() {
  if (open_) return;
  open_ = true;
  batch_.assign(kBatchHeader, 0);
}

uint64_t CommandPath::CloseTurn() {
  // With no turn open, nothing is sent and the caller gets the number of the last turn sent, 0 if
  // none has been.
  if (!open_) return closed_;
  open_ = false;
  // Turn numbers start at 1. The header word takes the new count cast to 32 bits.
  batch_[0] = static_cast<int32_t>(++closed_);
  if (send_) send_(batch_);
  return closed_;
}

// Inside an open turn the command waits for that turn's close. Otherwise it becomes a one-command
// turn that is sent at once.
void CommandPath::Give(const Command& command) {
  if (open_) {
    AppendCommand(batch_, command);
    return;
  }
  OpenTurn();
  AppendCommand(batch_, command);
  CloseTurn();
}

void CommandPath::Landed(uint64_t turn, int64_t frame) {
  // The batch word holds the turn's low 31 bits; it is never that far behind.
  const uint64_t full = closed_ - ((closed_ - turn) & 0x7FFFFFFF);
  // A landing older than the one already kept is ignored. The same turn again is accepted and
  // takes the newer frame.
  if (full < landing_.turn) return;
  landing_ = {full, frame};
  Mixed(frame);
}

namespace {

enum class Playing { Stopped, Once, Looping };

}  // namespace

// Shared by a voice's sound and by WorkletSounds, so the worklet's news changes what the sound
// answers. `position` and `length` stay -1 until the worklet reports them.
struct WorkletSounds::State {
  int voice = 0;
  Playing playing = Playing::Stopped;
  uint32_t generation = 0;
  uint32_t ended = 0;
  int volume = 100;
  bool failed = false;
  int64_t position = -1;
  int64_t length = -1;
};

namespace {

// Mirrors the mixer voice's own rules, so the two count generations alike.
class WorkletSound final : public audio::Sound {
 public:
  WorkletSound(CommandPath& path, std::shared_ptr<WorkletSounds::State> state)
      : path_(path), s_(std::move(state)) {}

  void Volume(int volume) override {
    // For example, 150 clamps to 100; if the volume is already 100, no command is sent.
    volume = std::clamp(volume, 0, 100);
    if (volume == s_->volume) return;
    s_->volume = volume;
    Send(Op::Volume);
  }
  int Volume() const override { return s_->volume; }
  void Play() override { Start(Playing::Once, Op::Play); }
  void PlayLooping() override {
    // Looping again keeps the generation, so the loop goes on untouched. Play always restarts.
    if (s_->playing == Playing::Looping) return;
    Start(Playing::Looping, Op::PlayLooping);
  }
  void Stop() override {
    if (s_->playing == Playing::Stopped) return;
    // Bumping the generation makes any late end news from the stopped play fail to match.
    ++s_->generation;
    s_->playing = Playing::Stopped;
    s_->position = -1;
    Send(Op::Stop);
  }
  bool IsPlaying() const override {
    switch (s_->playing) {
      case Playing::Stopped:
        return false;
      case Playing::Looping:
        return !s_->failed;
      case Playing::Once:
        // For example, Play raises the generation to 3, and Ended(voice, 3) then sets ended to 3,
        // so this returns false.
        return !s_->failed && s_->ended != s_->generation;
    }
    return false;
  }
  int64_t PlayPosition() const override { return IsPlaying() ? s_->position : -1; }
  int64_t Length() const override { return s_->length; }

 private:
  void Start(Playing playing, Op op) {
    ++s_->generation;
    s_->playing = playing;
    s_->position = -1;
    Send(op);
  }
  void Send(Op op) { path_.Give({s_->voice, op, s_->generation, s_->volume}); }

  CommandPath& path_;
  std::shared_ptr<WorkletSounds::State> s_;
};

}  // namespace

WorkletSounds::WorkletSounds(CommandPath& path, std::function<void()> changed)
    : path_(path), changed_(std::move(changed)) {}

WorkletSounds::~WorkletSounds() = default;

// Voices are numbered by their index in voices_: 0, 1, 2 in the order they are opened. Each is
// opened in the worklet at generation 0 and volume 100.
std::shared_ptr<audio::Sound> WorkletSounds::Open(int* voice) {
  auto state = std::make_shared<State>();
  state->voice = static_cast<int>(voices_.size());
  voices_.push_back(state);
  if (voice != nullptr) *voice = state->voice;
  path_.Give({state->voice, Op::Open, 0, 100});
  return std::make_shared<WorkletSound>(path_, state);
}

void WorkletSounds::Ended(int voice, uint32_t generation) {
  if (voice < 0 || voice >= Count()) return;
  State& s = *voices_[static_cast<std::size_t>(voice)];
  // Even stale news is kept in `ended`, but only an end matching the current play-once tells
  // `changed_`.
  s.ended = generation;
  if (s.playing == Playing::Once && generation == s.generation && changed_) changed_();
}

void WorkletSounds::Position(int voice, int64_t frame) {
  if (voice < 0 || voice >= Count()) return;
  State& s = *voices_[static_cast<std::size_t>(voice)];
  // While stopped, position news is dropped, so the sound keeps -1.
  if (s.playing != Playing::Stopped) s.position = frame;
}

void WorkletSounds::Loaded(int voice, int64_t lengthFrames) {
  if (voice < 0 || voice >= Count()) return;
  voices_[static_cast<std::size_t>(voice)]->length = lengthFrames;
}

void WorkletSounds::Failed(int voice) {
  if (voice < 0 || voice >= Count()) return;
  // A failed file makes IsPlaying false in both modes, which a waiting worker may see.
  voices_[static_cast<std::size_t>(voice)]->failed = true;
  if (changed_) changed_();
}

}  // namespace web
