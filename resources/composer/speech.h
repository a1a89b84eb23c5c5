#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "stereo.h"

namespace composer {

// Speaks each line with the espeak-ng program, one process a line, all at once, into WAV
// files under `workDir`; returns the lines at 44.1 kHz, centred, with the silence that
// espeak-ng puts around a line trimmed so that a line starts where it is placed.
std::vector<Stereo> Speak(const std::filesystem::path& espeak, const std::filesystem::path& workDir,
                          const std::vector<std::string_view>& lines);

}  // namespace composer
