// SPDX-License-Identifier: GPL-3.0-or-later
#include "takes_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace capture {

namespace fs = std::filesystem;

namespace {

// A take's name is this stamp, then nothing or "-" and one to six digits, then kExtension;
// IsTakeName checks that shape.
constexpr std::size_t kStampLength = 19;  // YYYY-MM-DD_HH-MM-SS
constexpr std::string_view kExtension = ".log";

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number after the stamp: 1 for none, N for "-N".
long Counter(const std::string& name) {
  // Assumes the name already passed IsTakeName. The text between stamp and extension is "" or
  // "-N": a name ending "-12.log" gives 12, and a bare stamp counts as 1.
  const std::string_view rest =
      std::string_view(name).substr(kStampLength, name.size() - kStampLength - kExtension.size());
  return rest.empty() ? 1 : std::strtol(std::string(rest.substr(1)).c_str(), nullptr, 10);
}

}  // namespace

// `env` replaces getenv when given. An unset or relative value is passed over, so a relative
// XDG_DATA_HOME falls back to HOME; nullopt when neither is absolute.
std::optional<fs::path> TakesFolderPath(const std::function<const char*(const char*)>& env) {
  auto get = [&](const char* name) -> std::string {
    const char* value = env ? env(name) : std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  const fs::path data = get("XDG_DATA_HOME");
  if (data.is_absolute()) return data / "ostinova3" / "performances";
  const fs::path home = get("HOME");
  if (home.is_absolute()) return home / ".local" / "share" / "ostinova3" / "performances";
  return std::nullopt;
}

bool TakesFolder::IsTakeName(const std::string& name) {
  if (name.size() < kStampLength + kExtension.size() || !name.ends_with(kExtension)) return false;
  const std::string_view n(name);
  // YYYY-MM-DD_HH-MM-SS
  for (std::size_t i = 0; i < kStampLength; ++i) {
    const char c = n[i];
    const bool separator = i == 4 || i == 7 || i == 13 || i == 16;
    // Position 10 must be '_', positions 4, 7, 13 and 16 must be '-', and every other stamp
    // position a digit.
    if (i == 10 ? c != '_' : separator ? c != '-' : (c < '0' || c > '9')) return false;
  }
  const std::string_view rest = n.substr(kStampLength, n.size() - kStampLength - kExtension.size());
  return rest.empty() || (rest[0] == '-' && rest.size() <= 7 && Digits(rest.substr(1)));
}

bool TakesFolder::Older(const std::string& a, const std::string& b) {
  // The stamps are fixed-width with the most significant field first, so comparing the text orders
  // them by time.
  const int stamps = a.compare(0, kStampLength, b, 0, kStampLength);
  if (stamps != 0) return stamps < 0;
  // Compared as numbers, so "-10" sorts after "-9".
  return Counter(a) < Counter(b);
}

TakesFolder::Created TakesFolder::Create(std::time_t start) {
  fs::create_directories(folder_);
  std::tm local{};
  localtime_r(&start, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  // O_EXCL never reuses an existing file: EEXIST moves on to the next suffix, and any other error
  // throws at once.
  for (int n = 1; n <= 9999; ++n) {
    const std::string name =
        std::string(stamp) + (n == 1 ? "" : "-" + std::to_string(n)) + std::string(kExtension);
    const fs::path path = folder_ / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      // Pruning after the create counts the new file among the `keep_` kept.
      Prune();
      return {fd, path};
    }
    if (errno != EEXIST) {
      throw fs::filesystem_error("cannot make a file", path,
                                 std::error_code(errno, std::generic_category()));
    }
  }
  throw fs::filesystem_error("every name for this second is taken", folder_,
                             std::make_error_code(std::errc::file_exists));
}

void TakesFolder::Prune() {
  std::vector<std::string> takes;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) {
    const std::string name = entry.path().filename().string();
    if (IsTakeName(name) && entry.is_regular_file(error)) takes.push_back(name);
  }
  if (takes.size() <= keep_) return;
  std::sort(takes.begin(), takes.end(), Older);
  // Removes the oldest size minus keep_: with 12 takes and keep 10, indices 0 and 1. Failures are
  // ignored through `error`.
  for (std::size_t i = 0; i + keep_ < takes.size(); ++i) fs::remove(folder_ / takes[i], error);
}

}  // namespace capture
