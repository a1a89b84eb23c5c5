// SPDX-License-Identifier: GPL-3.0-or-later
#include "with_text.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "arrange.h"
#include "score.h"

namespace composer {
namespace {

// 96 beats of 14994 frames: 1,439,424 frames, 32.64 s.
constexpr int64_t kTurnFrames = static_cast<int64_t>(kPatternBeats) * kFramesPerBeat;
constexpr int kFewestTurns = 3;  // 97.92 s
constexpr int kMostTurns = 5;    // 163.2 s

struct Item {
  int64_t frame;
  Stereo sound;
};

}  // namespace

// Same order as the cues, which is the order RenderWithText takes the recordings in.
std::vector<std::string_view> SpokenText() {
  std::vector<std::string_view> text;
  for (const Cue& cue : WithTextCues()) {
    if (cue.cell == 0) text.push_back(cue.text);
  }
  return text;
}

WithText RenderWithText(Piano& piano, const PianoLevels& levels, std::vector<Stereo> spoken) {
  const std::vector<Cue>& cues = WithTextCues();
  // Only the count is checked; recordings are matched to lines by position.
  if (spoken.size() != SpokenText().size()) throw std::runtime_error("a spoken line is missing");

  std::vector<Item> cells;
  std::vector<SpokenLine> lines;
  int64_t end = 0;
  int64_t voiceFree = 0;  // a line never starts before the one before it has been said
  size_t nextLine = 0;
  for (const Cue& cue : cues) {
    // Bar 2, beat 0 is beat 8, so frame 119,952.
    int64_t at = static_cast<int64_t>(cue.bar * kBeatsPerBar + cue.beat) * kFramesPerBeat;
    if (cue.cell == 0) {
      const int64_t bar = static_cast<int64_t>(kBeatsPerBar) * kFramesPerBeat;
      while (at < voiceFree) at += bar;
      lines.push_back({at, std::move(spoken[nextLine++])});
      // The next line may start no earlier than one beat after this one ends.
      voiceFree = at + lines.back().sound.Frames() + kFramesPerBeat;
      end = std::max(end, at + lines.back().sound.Frames());
    } else {
      const Cell& cell = Cells()[static_cast<size_t>(cue.cell - 1)];
      cells.push_back({at, AsPlayed(RenderOnce(piano, cell.figure, cell.beats, cue.times), levels,
                                    cell.number)});
      end = std::max(end, at + cells.back().sound.Frames());
    }
  }

  // Ceiling division with a floor of three turns: an end at 5,000,000 frames gives 4 turns.
  const int64_t turns = std::max<int64_t>(kFewestTurns, (end + kTurnFrames - 1) / kTurnFrames);
  if (turns > kMostTurns) {
    throw std::runtime_error("the with-text recording runs to " + std::to_string(turns) +
                             " turns of the pattern; it must end within " +
                             std::to_string(kMostTurns));
  }
  WithText out;
  out.cells.Resize(turns * kTurnFrames);
  // Only the cells are mixed; the lines go back separately, and their ends still count toward the
  // length.
  for (const Item& item : cells) out.cells.Mix(item.sound, item.frame, 1.0f);
  out.lines = std::move(lines);
  return out;
}

}  // namespace composer
