#include "resources_folder.h"

#include <system_error>

namespace audio {

namespace fs = std::filesystem;

std::optional<fs::path> FindResourcesFolder(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  const fs::path candidates[] = {
      dir / "resources",
      dir.parent_path() / "share" / "ostinova3" / "resources",
      dir.parent_path() / "Resources",  // Contents/MacOS/ostinova3 -> Contents/Resources
  };
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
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
