// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/resources_folder.h"

namespace {

namespace fs = std::filesystem;

// One layout to build under the root: the folders and empty files to create, the program's path,
// and the folder FindResourcesFolder must return for it.
struct Case {
  const char* what;
  std::vector<const char*> dirs;   // under the temporary root
  std::vector<const char*> files;  // likewise
  const char* executable;
  const char* expected;  // relative to the root
};

// The program is always at <root>/prefix/<bindir>/ostinova3, or in a build tree at <root>/build.
TEST(ResourcesFolder, BuildTreeBesideTheProgramElseTheConfiguredDataDir) {
  // The process id in the name keeps two runs of this test at once from sharing a root.
  const fs::path root = fs::temp_directory_path() / ("ostinova-folder-" + std::to_string(::getpid()));
  // The installed data dir is built from the same configured path the program uses, so the
  // expectation follows the build's setting rather than a fixed folder name.
  const std::string installed = std::string("prefix/bin/") + OSTINOVA_RESOURCES_FROM_BINDIR;
  const Case cases[] = {
      {"a build tree uses the folder beside the program", {"build/resources"},
       {"build/CMakeCache.txt"}, "build/ostinova3", "build/resources"},
      {"an installed program finds its data dir from its own prefix", {installed.c_str()}, {},
       "prefix/bin/ostinova3", installed.c_str()},
      {"a stray folder beside an installed program is not taken",
       {"prefix/bin/resources", installed.c_str()}, {}, "prefix/bin/ostinova3", installed.c_str()},
      {"a build tree without sounds falls back to the data dir",
       {installed.c_str()}, {"prefix/bin/CMakeCache.txt"}, "prefix/bin/ostinova3", installed.c_str()},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty root, so folders left by the case before cannot make this one
    // pass.
    fs::remove_all(root);
    for (const char* d : c.dirs) fs::create_directories(root / d);
    for (const char* f : c.files) {
      fs::create_directories((root / f).parent_path());
      // Only the file's existence matters, so it is written empty.
      std::ofstream(root / f) << "";
    }
    const auto found = audio::FindResourcesFolder(root / c.executable);
    ASSERT_TRUE(found.has_value()) << c.what;
    // Both sides go through weakly_canonical so that paths spelled differently, with ".." parts or
    // a linked temporary folder, still compare equal.
    EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(root / c.expected)) << c.what;
  }
  fs::remove_all(root);
}

}  // namespace
