// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "stereo.h"

namespace composer {

// 16-bit stereo AIFF at 44.1 kHz, every sample scaled by `gain` and rounded to the nearest
// step. With `trimTail` the frames that round to silence at the very end are left out; a loop
// keeps every frame. Throws std::runtime_error, also when a sample would clip.
void WriteAiff(const std::filesystem::path& path, const Stereo& sound, float gain, bool trimTail);

// Stereo 32-bit float WAV at 44.1 kHz, as it is.
void WriteWav(const std::filesystem::path& path, const Stereo& sound);

// Stereo MP3 at 44.1 kHz, constant bit rate.
void WriteMp3(const std::filesystem::path& path, const Stereo& sound, float gain);

}  // namespace composer
