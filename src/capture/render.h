// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include "press_log.h"

namespace capture {

// Output that cannot be written; what() is the whole one-line explanation.
class RenderError : public std::runtime_error {
  using runtime_error::runtime_error;
};

struct RenderSettings {
  // The program the sounds are found beside, as the window finds them.
  std::filesystem::path executable;
  // Frames per block handed to the sink.
  int blockFrames = 1024;
  // Where the handlers' own failure reports go (a missing sound); standard error when empty.
  std::function<void(const std::string&)> report;
};

// After the performance has stopped and nothing plays any more, this much more is rendered:
// the stop ramp and the master stage's delay, with room to spare.
inline constexpr int64_t kRenderTailFrames = 1024;
// A log cut short (no end line) is rendered this far past its last press.
inline constexpr int64_t kCutShortFrames = 44100;
// No render runs longer than this (a 24-bit stereo WAV ends at 4 GiB, about 4.5 hours).
inline constexpr int64_t kMaxRenderFrames = int64_t{4} * 3600 * 44100;

// Plays `log` through the window's handlers, its workers and the mixer, on a virtual clock and
// the offline output, and hands every block from the start press on to `sink` (interleaved
// stereo). A press lands at its logged frame, with the pass that follows it; a press that finds
// its control disabled there first lets a lock-out end that was due within 100 ms (the live wall
// clock may run that far ahead of the frames); the end line runs the pass that brings the
// stopped state. The render ends
// kRenderTailFrames after the first block boundary past the end at which no sound plays.
// Throws LogError naming `logName` and the line of a press the performance would not take.
// Returns the frames rendered.
int64_t RenderPerformance(const PressLog& log, const std::string& logName,
                          const RenderSettings& settings,
                          const std::function<void(const float*, int)>& sink);

// Renders to `out`: FLAC when its name ends in ".flac", else WAV; 44.1 kHz stereo, 24-bit.
// Written under a temporary name in the same folder and renamed when complete, so a failure
// leaves nothing behind. Throws LogError or RenderError.
int64_t RenderToFile(const PressLog& log, const std::string& logName,
                     const std::filesystem::path& out, const RenderSettings& settings);

// `ostinova3 --render LOG OUT`: 0 when written; 1 with one line on `err` when not.
int RunRender(const std::filesystem::path& log, const std::filesystem::path& out,
              const RenderSettings& settings, std::ostream& err);

}  // namespace capture
