// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace capture {

// $XDG_DATA_HOME/ostinova3/performances, or ~/.local/share/ostinova3/performances when
// XDG_DATA_HOME is unset, empty or not absolute; nullopt with neither usable. `env` reads the
// environment (getenv when empty).
std::optional<std::filesystem::path> TakesFolderPath(
    const std::function<const char*(const char*)>& env = {});

// The folder that keeps every take: one log per performance, named by its local start time,
// the newest `keep` kept. It touches no file it did not name itself.
class TakesFolder {
 public:
  static constexpr std::size_t kKeep = 200;

  explicit TakesFolder(std::filesystem::path folder, std::size_t keep = kKeep)
      : folder_(std::move(folder)), keep_(keep) {}

  const std::filesystem::path& Path() const { return folder_; }

  struct Created {
    int fd = -1;  // open for writing, the caller closes it
    std::filesystem::path path;
  };
  // Makes the folder if need be and a new file "YYYY-MM-DD_HH-MM-SS.log" for a take begun at
  // `start` (local time), "..._HH-MM-SS-2.log" and so on when that name is taken; then lets the
  // oldest go beyond `keep`. Throws std::filesystem::filesystem_error.
  Created Create(std::time_t start);

  // The names this folder makes, and their order: by start time, then by the number after it.
  static bool IsTakeName(const std::string& name);
  static bool Older(const std::string& a, const std::string& b);

 private:
  void Prune();

  std::filesystem::path folder_;
  std::size_t keep_;
};

}  // namespace capture
