// SPDX-License-Identifier: GPL-3.0-or-later
// Eight hours of random presses on the virtual clock, with resident memory and open files
// sampled once a virtual minute: after the first minute neither may keep growing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using fixture::Harness;

constexpr double kSecond = 1e6;
constexpr double kHours = 8;

struct Sample {
  double minutes;
  long residentKiB;
  long openFiles;
};

long ResidentKiB() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long OpenFiles() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::vector<std::string> Controls() {
  std::vector<std::string> names{"play", "stop", "with_text", "without_text"};
  for (const char* kind : {"part", "loop", "stop"}) {
    for (int n = 1; n <= 14; ++n) names.push_back(kind + std::to_string(n));
  }
  return names;
}

TEST(LongRun, EightHoursOfRandomPressesLevelOffAfterTheFirstMinute) {
  Harness h;
  std::mt19937 rng(2024);
  const std::vector<std::string> names = Controls();
  std::vector<Sample> samples;
  long presses = 0;
  double nextSample = 60 * kSecond;
  double recordingEnds = -1;  // when the with-text recording reaches its end, if it plays

  const double end = kHours * 3600 * kSecond;
  while (h.clock.Microseconds() < end) {
    // A performer's pace: a press every 0.2 to 6 seconds, on any control that takes it.
    const double gap = (200 + rng() % 5800) * 1000.0;
    const double pressAt = h.clock.Microseconds() + gap;
    while (h.clock.Microseconds() < pressAt) {
      // While a worker lives the view passes about every millisecond; 10 ms keeps eight hours
      // affordable under the sanitizers and still orders every unlock before the next press.
      const double step = h.scheduler.Active() ? 10000.0 : pressAt - h.clock.Microseconds();
      h.Pass(std::min(step, pressAt - h.clock.Microseconds()));
      if (auto* recording = h.Sound("ostinova_3_with_text");
          recording != nullptr && recording->PlayingOnce()) {
        if (recordingEnds < 0) recordingEnds = h.clock.Microseconds() + (20 + rng() % 100) * kSecond;
        if (h.clock.Microseconds() >= recordingEnds) {
          recording->Finish();
          recordingEnds = -1;
        }
      } else {
        recordingEnds = -1;
      }
    }
    // Mostly a control that takes the press; now and then one that does not.
    std::vector<const std::string*> usable;
    for (const auto& n : names) {
      if (h.Enabled(n)) usable.push_back(&n);
    }
    const std::string& name =
        usable.empty() || rng() % 20 == 0 ? names[rng() % names.size()] : *usable[rng() % usable.size()];
    const bool reached = name == "with_text" || name == "without_text" ? h.w().Select(name) : h.Press(name);
    presses += reached ? 1 : 0;
    // The recording stand-ins keep a log of every call; it is the test's memory, not the program's.
    h.TakeLog();

    if (h.clock.Microseconds() >= nextSample) {
      samples.push_back({h.clock.Microseconds() / (60 * kSecond), ResidentKiB(), OpenFiles()});
      nextSample += 60 * kSecond;
    }
  }

  ASSERT_GE(samples.size(), 8u * 60 - 1);
  EXPECT_GT(presses, 5000);
  EXPECT_TRUE(h.reports.empty()) << h.reports.front();

  const Sample& first = samples.front();
  long worst = 0;
  long worstFirstHalf = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].openFiles, first.openFiles) << "minute " << samples[i].minutes;
    worst = std::max(worst, samples[i].residentKiB);
    if (i < samples.size() / 2) worstFirstHalf = std::max(worstFirstHalf, samples[i].residentKiB);
  }
  const long lastHalfGrowth = worst - worstFirstHalf;
  std::printf("%ld presses in %.0f virtual hours; resident %ld KiB at minute 1, at most %ld KiB; "
              "the last four hours added %ld KiB; %ld open files\n",
              presses, kHours, first.residentKiB, worst, lastHalfGrowth, first.openFiles);
  // A leak of a few bytes a press shows as steady growth across the thousands of presses of
  // the second half; allocator noise stays within a few pages.
  EXPECT_LE(lastHalfGrowth, 256) << "resident memory still grows in the second half";
  EXPECT_LE(worst - first.residentKiB, 1024) << "resident memory grew after the first minute";
}

}  // namespace
