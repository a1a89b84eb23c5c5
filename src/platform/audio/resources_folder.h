#pragma once

#include <filesystem>
#include <optional>

namespace audio {

// The application's resources folder: `resources/` next to the executable (the build tree),
// then the installed data folder `<prefix>/share/ostinova3/resources`, then a macOS bundle's
// `Contents/Resources`. None found means none.
std::optional<std::filesystem::path> FindResourcesFolder(const std::filesystem::path& executable);

// The running program's own path, as the system reports it.
std::filesystem::path ExecutablePath();

}  // namespace audio
