// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the composer tool of this build a few times into a scratch folder and prints the wall
// time and the CPU time (its own and its Festival children's) of each run, then the median.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "composer_run.h"

namespace {

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("ostinova-composer-bench-" + std::to_string(getpid()));
  const fixture::Composer composer = {OSTINOVA_COMPOSER, OSTINOVA_SOUNDFONT, OSTINOVA_TEXT2WAVE};

  std::printf("composer: %s\n", OSTINOVA_COMPOSER);
  std::vector<double> walls;
  std::vector<double> cpus;
  for (int run = 0; run < runs; ++run) {
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    if (fixture::Compose(composer, scratch, false, true) != 0) {
      std::fprintf(stderr, "composer_bench: the composer failed\n");
      return 1;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    const double cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) +
                       Seconds(after.ru_stime) - Seconds(before.ru_stime);
    std::printf("run %d: %.2f s wall, %.2f s CPU\n", run + 1, wall, cpu);
    walls.push_back(wall);
    cpus.push_back(cpu);
  }
  std::filesystem::remove_all(scratch);
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  std::printf("median of %d: %.2f s wall, %.2f s CPU for all 26 files\n", runs,
              walls[walls.size() / 2], cpus[cpus.size() / 2]);
  return 0;
}
