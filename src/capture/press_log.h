// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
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
  bool operator==(const LoggedPress&) const = default;
};

struct PressLog {
  std::vector<LoggedPress> presses;
};

// A log that cannot be read; what() names the file and the line: "FILE:LINE: reason".
class LogError : public std::runtime_error {
  using runtime_error::runtime_error;
};

// Reads a log's text; `fileName` only names it in errors. Throws LogError.
PressLog ParsePressLog(std::string_view text, const std::string& fileName);
// Reads a log file. Throws LogError, for a file that cannot be opened too.
PressLog ReadPressLog(const std::filesystem::path& file);

}  // namespace capture
