// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer on the press log reader: any bytes either read as a log that writes back to the
// same log, or are refused with one line naming the file and the line. Nothing else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/press_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const capture::PressLog log = capture::ParsePressLog(text, "fuzz.log");
    if (log.presses.empty() || log.presses.size() != log.lines.size()) __builtin_trap();
    int64_t last = 0;
    for (const capture::LoggedPress& press : log.presses) {
      if (press.frame < last || press.frame >= capture::kMaxLogFrame) __builtin_trap();
      if (!capture::IsLoggedControl(press.control)) __builtin_trap();
      last = press.frame;
    }
    const capture::PressLog again =
        capture::ParsePressLog(capture::FormatPressLog(log), "again.log");
    if (again.presses != log.presses || again.end != log.end) __builtin_trap();
  } catch (const capture::LogError& e) {
    const std::string_view message = e.what();
    if (!message.starts_with("fuzz.log:") || message.find('\n') != std::string_view::npos)
      __builtin_trap();
  }
  return 0;
}
