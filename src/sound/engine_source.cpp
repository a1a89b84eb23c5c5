// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_source.h"

#include "platform/audio/resources_folder.h"

namespace sound {

// Searched for from the executable path given at construction; empty when the search finds
// nothing.
std::optional<std::filesystem::path> EngineSource::ResourcesFolder() {
  return audio::FindResourcesFolder(executable_);
}

}  // namespace sound
