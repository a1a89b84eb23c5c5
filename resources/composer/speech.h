// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "stereo.h"

namespace composer {

// Speaks each line with Festival's text2wave and the HTS voice cmu_us_slt_arctic_hts, one
// process a line, all at once, through text and WAV files under `workDir`; returns the lines
// resampled to 44.1 kHz, centred, with the silence around a line trimmed so that a line starts
// where it is placed. The voice keeps its own rate: the pace comes from the gaps between lines.
std::vector<Stereo> Speak(const std::filesystem::path& text2wave,
                          const std::filesystem::path& workDir,
                          const std::vector<std::string_view>& lines);

}  // namespace composer
