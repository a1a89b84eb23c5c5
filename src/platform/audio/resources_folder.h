// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>

namespace audio {

// The application's resources folder: `resources/` beside the executable when it runs from its
// build tree, else the data folder chosen at configure time (`<datadir>/ostinova3/resources`),
// found from the executable's own prefix first so an installed tree can be moved, then at its
// configured place; last a macOS bundle's `Contents/Resources`. None found means none.
std::optional<std::filesystem::path> FindResourcesFolder(const std::filesystem::path& executable);

// The running program's own path, as the system reports it.
std::filesystem::path ExecutablePath();

}  // namespace audio
