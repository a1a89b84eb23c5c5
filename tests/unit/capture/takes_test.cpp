// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "capture/takes_folder.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using capture::TakesFolder;

// Each case gives an environment and the folder expected from it: a non-empty, absolute
// XDG_DATA_HOME is used as it stands, while an empty or relative one falls back to HOME plus
// .local/share. A relative HOME, or no variables at all, gives no folder.
TEST(TakesFolder, FollowsXdgDataHomeAndElseHome) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* folder;  // nullptr: none
  } cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/p"}}, "/x/data/ostinova3/performances"},
      {{{"HOME", "/home/p"}}, "/home/p/.local/share/ostinova3/performances"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/p"}}, "/home/p/.local/share/ostinova3/performances"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/p"}},
       "/home/p/.local/share/ostinova3/performances"},
      {{{"HOME", "relative"}}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    // The lookup stands in for the environment: a name missing from the case's map reads as null,
    // as getenv does for an unset variable.
    const auto folder = capture::TakesFolderPath([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    // Mapping both sides to strings, with "(none)" for no folder, lets one check cover a missing
    // path and a wrong one, and prints the actual path when they differ.
    EXPECT_EQ(folder ? folder->string() : "(none)", c.folder ? c.folder : "(none)");
  }
}

TEST(TakesFolder, NamesByStartTimeNeverOverwritesAndKeepsTheNewest) {
  fixture::TestFolder test("ostinova-takes");
  const fs::path dir = test.Path() / "data" / "ostinova3" / "performances";
  // The second argument bounds how many take logs are kept: seven takes are created below and five
  // of them remain.
  TakesFolder folder(dir, 5);
  // 2026-03-01 12:00:00 in whatever zone the machine has: the name shows local time.
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from zero, and a tm_isdst of -1 lets mktime decide
  // daylight saving, so the name shows the local wall time.
  when.tm_year = 126;
  when.tm_mon = 2;
  when.tm_mday = 1;
  when.tm_hour = 12;
  when.tm_isdst = -1;
  const std::time_t start = std::mktime(&when);

  std::vector<std::string> names;
  // All three takes share one start second: the first gets the bare name and the later ones get -2
  // and -3 instead of replacing it.
  for (int i = 0; i < 3; ++i) {
    const TakesFolder::Created created = folder.Create(start);
    ASSERT_GE(created.fd, 0);
    ASSERT_EQ(::write(created.fd, "x", 1), 1);
    ::close(created.fd);
    names.push_back(created.path.filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"2026-03-01_12-00-00.log", "2026-03-01_12-00-00-2.log",
                                             "2026-03-01_12-00-00-3.log"}));
  // Other files in the folder are the performer's own and stay, whatever they are called.
  std::ofstream(dir / "notes.txt") << "mine";
  // A name that merely begins like a take is not a take, so it neither counts toward the limit nor
  // gets removed.
  std::ofstream(dir / "2026-03-01_12-00-00.log.bak") << "mine";
  // A folder with a take's exact name is left alone, so pruning touches only files.
  fs::create_directory(dir / "2000-01-01_00-00-00.log");  // a folder with a take's name
  // These are four new takes, one second apart and a minute after the first three, giving 3 + 4 =
  // 7 against a limit of 5. The two oldest, the bare 12-00-00 and its -2, are removed, while -3
  // stays.
  for (int i = 0; i < 4; ++i) ::close(folder.Create(start + 60 + i).fd);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"2000-01-01_00-00-00.log", "2026-03-01_12-00-00-3.log",
                                      "2026-03-01_12-00-00.log.bak", "2026-03-01_12-01-00.log",
                                      "2026-03-01_12-01-01.log", "2026-03-01_12-01-02.log",
                                      "2026-03-01_12-01-03.log", "notes.txt"}));
  // A bare name is older than its -2 copy.
  EXPECT_TRUE(TakesFolder::Older("2026-03-01_12-00-00.log", "2026-03-01_12-00-00-2.log"));
  // Suffixes compare as numbers, so -9 comes before -10 even though "-10" sorts first as text.
  EXPECT_TRUE(TakesFolder::Older("2026-03-01_12-00-00-9.log", "2026-03-01_12-00-00-10.log"));
  // A take name needs the underscore between date and time, and a dash must be followed by a
  // number.
  EXPECT_FALSE(TakesFolder::IsTakeName("2026-03-01 12-00-00.log"));
  EXPECT_FALSE(TakesFolder::IsTakeName("2026-03-01_12-00-00-.log"));
}

TEST(TakesFolder, AFolderThatCannotBeMadeIsAnError) {
  fixture::TestFolder test("ostinova-takes");
  // A plain file where a parent folder belongs makes creating the folders fail. The error comes
  // from Create as a thrown filesystem_error, not from the constructor.
  std::ofstream(test.Path() / "data") << "a file where the folder should be";
  TakesFolder folder(test.Path() / "data" / "performances");
  EXPECT_THROW(folder.Create(std::time(nullptr)), fs::filesystem_error);
}

}  // namespace
