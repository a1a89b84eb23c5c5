// SPDX-License-Identifier: GPL-3.0-or-later
#include "press_log.h"

namespace capture {

PressLog ParsePressLog(std::string_view, const std::string& fileName) {
  throw LogError(fileName + ":1: press logs cannot be read yet");
}

PressLog ReadPressLog(const std::filesystem::path& file) { return ParsePressLog({}, file.string()); }

}  // namespace capture
