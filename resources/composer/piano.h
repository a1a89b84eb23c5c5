// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <tuple>

#include "stereo.h"

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace composer {

// The General MIDI acoustic grand of a SoundFont, played by FluidSynth offline: no audio
// driver and no chorus, so the same notes give the same samples on every build. With `room`
// every note rings on in a small hall, FluidSynth's own reverb; without it the piano is dry.
class Piano {
 public:
  Piano(const std::filesystem::path& soundfont, bool room);  // throws std::runtime_error
  ~Piano();
  Piano(const Piano&) = delete;
  Piano& operator=(const Piano&) = delete;

  // One key struck and held for `heldFrames`, then released and left to die away. Every
  // strike starts on a fresh synth block, so a note sounds the same wherever it is placed;
  // the score places it to the exact frame.
  const Stereo& Strike(int key, int velocity, int64_t heldFrames);

 private:
  Stereo Render(int key, int velocity, int64_t heldFrames);

  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  std::map<std::tuple<int, int, int64_t>, Stereo> struck_;
};

}  // namespace composer
