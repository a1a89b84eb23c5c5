#pragma once

#include <filesystem>

#include "piano.h"
#include "stereo.h"

namespace composer {

// The with-text recording in two stems of the same length: the cells as played and the
// spoken text, on the pattern's beat grid from its bar 1. The length is a whole number of
// turns of the pattern, so the pattern looping under it ends with the recording.
struct WithText {
  Stereo cells;
  Stereo voice;
  int64_t spokenFrames = 0;  // how much of `voice` is speech
};

WithText RenderWithText(Piano& piano, const std::filesystem::path& espeak,
                        const std::filesystem::path& workDir);

}  // namespace composer
