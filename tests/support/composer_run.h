// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Starts this build's composer tool as a child process and waits for it, as the build does.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace fixture {

struct Composer {
  std::string program;
  std::string soundfont;
  std::string text2wave;
};

// Composes into `scratch`/out, with the voice's temporary files under `scratch`/work and, with
// `stems`, every spoken line on its own under `scratch`/stems. With `quiet` the tool's report
// goes to /dev/null. Returns the child's exit code, or -1 when it could not run or was killed.
inline int Compose(const Composer& composer, const std::filesystem::path& scratch, bool stems,
                   bool quiet) {
  std::vector<std::string> args = {
      composer.program,   "--soundfont", composer.soundfont,         "--text2wave",
      composer.text2wave, "--work",      (scratch / "work").string()};
  if (stems) {
    args.push_back("--stems");
    args.push_back((scratch / "stems").string());
  }
  args.push_back((scratch / "out").string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // FluidSynth's own allocations outlive the tool; a sanitised build would report them at exit.
  std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace fixture
