// Runs the composer tool of this build a few times into a scratch folder and prints the wall
// time and the CPU time (its own and its espeak-ng children's) of each run, then the median.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("ostinova-composer-bench-" + std::to_string(getpid()));
  std::vector<std::string> args = {
      OSTINOVA_COMPOSER, "--soundfont", OSTINOVA_SOUNDFONT,          "--espeak",
      OSTINOVA_ESPEAK,   "--work",      (scratch / "work").string(), (scratch / "out").string()};
  std::vector<char*> argvChild;
  for (std::string& a : args) argvChild.push_back(a.data());
  argvChild.push_back(nullptr);
  // A sanitised build's composer would otherwise report FluidSynth's allocations at exit.
  std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, 13) != "ASAN_OPTIONS=") env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::printf("composer: %s\n", OSTINOVA_COMPOSER);
  std::vector<double> walls;
  std::vector<double> cpus;
  for (int run = 0; run < runs; ++run) {
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawn(&child, argvChild[0], &quiet, nullptr, argvChild.data(), envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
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
