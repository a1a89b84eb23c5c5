// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources_folder.h"

#include <system_error>

namespace audio {

namespace fs = std::filesystem;

std::optional<fs::path> FindResourcesFolder(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  std::error_code ec;
  // A CMake build tree keeps its cache beside the program; an installed bindir never does, so a
  // stray `/usr/bin/resources` is never taken for the sounds.
  if (fs::is_regular_file(dir / "CMakeCache.txt", ec) && fs::is_directory(dir / "resources", ec)) {
    return dir / "resources";
  }
  const fs::path candidates[] = {
      (dir / OSTINOVA_RESOURCES_FROM_BINDIR).lexically_normal(),
      fs::path(OSTINOVA_INSTALLED_RESOURCES),
      dir.parent_path() / "Resources",  // Contents/MacOS/ostinova3 -> Contents/Resources
  };
  for (const fs::path& candidate : candidates) {
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

fs::path ExecutablePath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

}  // namespace audio
