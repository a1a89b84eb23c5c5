// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// A performance is its presses: each control the dispatch let through, and the engine frame,
// counted from the start press, at which it took effect.
struct LoggedPress {
  int64_t frame = 0;
  std::string control;  // as the window names it: "play", "part3", "loop3", "stop3", "with_text"
  // The next press came before the scheduler pass that follows this one (two keys or notes at
  // once): the pass, where a cell's worker plays its sound, runs after both. Such presses share
  // a line in the file.
  bool joinedByNext = false;
  bool operator==(const LoggedPress&) const = default;
};

struct PressLog {
  std::vector<LoggedPress> presses;
  // The frame at which the performance reached the stopped state. A log without it was cut
  // short: the program ended in the middle of the take.
  std::optional<int64_t> end{};
  // Where each press and the end stand in the file, for messages; empty for a log made in memory.
  std::vector<int> lines{};
  int endLine = 0;
};

// A log that cannot be read; what() names the file and the line: "FILE:LINE: reason".
class LogError : public std::runtime_error {
  using runtime_error::runtime_error;
};

// The first line of every log names the format and its version.
inline constexpr std::string_view kLogFormat = "ostinova3 press log";
inline constexpr int kLogVersion = 1;
// A log's frames stay below this (about 290 days at 44.1 kHz).
inline constexpr int64_t kMaxLogFrame = int64_t{1} << 40;
// Larger files are refused before they are read.
inline constexpr std::uintmax_t kMaxLogBytes = 16u << 20;

// Reads a log's text; `fileName` only names it in errors. Throws LogError.
PressLog ParsePressLog(std::string_view text, const std::string& fileName);
// Reads a log file. Throws LogError, for a file that cannot be opened too.
PressLog ReadPressLog(const std::filesystem::path& file);

// The log's lines, each ending in a newline; together, in this order, they make a log.
std::string LogHeaderLine();
// One press, or the presses of one turn: "FRAME CONTROL [CONTROL...]".
std::string LogPressLine(int64_t frame, const std::vector<std::string>& controls);
std::string LogEndLine(int64_t frame);
std::string FormatPressLog(const PressLog& log);

// The controls a log may name: the window's push buttons and its two radio buttons.
bool IsLoggedControl(std::string_view name);
// `text` made safe to show on one line: printable ASCII kept, the rest escaped, and cut after
// `shown` bytes.
std::string Printable(std::string_view text, std::size_t shown = 60);
// "FILE:LINE: reason", the file name made printable.
std::string LogMessage(const std::string& fileName, int line, const std::string& reason);

}  // namespace capture
