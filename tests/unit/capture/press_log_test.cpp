// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/press_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using capture::LogError;
using capture::ParsePressLog;

TEST(PressLog, WhatIsWrittenReadsBackTheSame) {
  // A press marked true is written on one line with the press after it: here "part13" and "stop"
  // share the line "200000 part13 stop".
  capture::PressLog log;
  log.presses = {{0, "without_text"}, {0, "play"},        {52920, "part3"},
                 {105000, "loop14"},  {105000, "stop14"}, {200000, "part13", true},
                 {200000, "stop"}};
  log.end = 200000;
  const std::string text = capture::FormatPressLog(log);
  EXPECT_EQ(text,
            "ostinova3 press log 1\n0 without_text\n0 play\n52920 part3\n105000 loop14\n"
            "105000 stop14\n200000 part13 stop\n200000 end\n");
  const capture::PressLog read = ParsePressLog(text, "take.log");
  EXPECT_EQ(read.presses, log.presses);
  EXPECT_EQ(read.end, log.end);
  // Each press keeps the line it was read from, so both presses of the shared line give 7 and the
  // end line is 8.
  EXPECT_EQ(read.lines, (std::vector<int>{2, 3, 4, 5, 6, 7, 7}));
  EXPECT_EQ(read.endLine, 8);

  // A log cut short (no end line) still reads; so does one with Windows line ends.
  const capture::PressLog cut =
      ParsePressLog("ostinova3 press log 1\r\n0 play\r\n10 part1\r\n", "cut.log");
  EXPECT_EQ(cut.presses.size(), 2u);
  EXPECT_FALSE(cut.end);
}

// Each damaged log must throw LogError with a single-line message starting "file:line: ", followed
// by a reason that contains the listed text. Lines count from 1, and bytes that are not text
// appear escaped, as "\x01\xff".
TEST(PressLog, EveryDamageIsRefusedNamingTheFileAndTheLine) {
  const std::string head = "ostinova3 press log 1\n";
  struct Case {
    const char* what;
    std::string text;
    int line;
    const char* reason;
  } cases[] = {
      {"empty", "", 1, "empty"},
      {"another format", "RIFF....WAVEfmt \n", 1, "not an Ostinova 3 press log"},
      {"a later version", "ostinova3 press log 2\n0 play\n", 1, "unknown format version 2"},
      {"a version that is no number", "ostinova3 press log one\n", 1, "not a number"},
      {"cut mid-line", head + "0 play\n441 par", 3, "cut short"},
      {"header cut", "ostinova3 press", 1, "cut short"},
      {"unknown control", head + "0 play\n10 part15\n", 3, "unknown control \"part15\""},
      {"a control with bytes that are no text", head + "0 play\n10 part\x01\xff\n", 3,
       "\\x01\\xff"},
      {"frames going backwards", head + "0 play\n500 part1\n499 loop2\n", 4, "comes before"},
      {"a negative frame", head + "-1 play\n", 2, "not a frame number"},
      {"a frame too far", head + "0 play\n99999999999999999999 stop\n", 3, "not a frame number"},
      {"no start first", head + "0 part3\n", 2, "begins with play"},
      {"a start not at frame 0", head + "10 play\n", 2, "frame 0"},
      {"no press at all", head, 2, "no play"},
      {"a blank line", head + "0 play\n\n", 3, "expected a frame and a control"},
      {"two spaces", head + "0  play\n", 2, "unknown control"},
      {"a second start", head + "0 play\n10 stop\n20 play\n", 4, "second play"},
      {"a choice after the start", head + "0 play\n10 with_text\n", 3, "only before play"},
      {"an end before the start", head + "0 end\n", 2, "ends before it starts"},
      {"a line after the end", head + "0 play\n9 stop\n9 end\n10 part1\n", 5,
       "after the performance's end"},
      {"a choice inside a turn", head + "0 play\n10 part1 with_text\n", 3, "chosen alone"},
      {"an end inside a turn", head + "0 play\n10 stop end\n", 3, "unknown control \"end\""},
      {"two spaces in a turn", head + "0 play\n10 part1  stop\n", 3, "unknown control \"\""},
      {"a line too long", head + "0 play\n1 " + std::string(300, 'a') + "\n", 3, "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ParsePressLog(c.text, "dir/take.log");
      ADD_FAILURE() << "read without complaint";
    } catch (const LogError& e) {
      const std::string message = e.what();
      // rfind at position 0 is a prefix check: the file and line must open the message.
      EXPECT_EQ(message.rfind("dir/take.log:" + std::to_string(c.line) + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      // The message must stay on one line even when the bad input held line breaks or raw bytes.
      EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    }
  }
}

TEST(PressLog, NamesEveryButtonAndRadioOfTheWindowAndNothingElse) {
  // Counts how many of the 48 names from part0 to stop15 are accepted; a leading zero, as in
  // "part01", never is.
  int known = 0;
  for (const char* kind : {"part", "loop", "stop"}) {
    for (int n = 0; n <= 15; ++n) known += capture::IsLoggedControl(kind + std::to_string(n));
    EXPECT_FALSE(capture::IsLoggedControl(std::string(kind) + "01"));
  }
  // 42 of the 48 numbered names are controls of the window.
  EXPECT_EQ(known, 42);
  // The plain names are controls as well, beside the numbered ones.
  for (const char* name : {"play", "stop", "with_text", "without_text"})
    EXPECT_TRUE(capture::IsLoggedControl(name));
  // "end" is a keyword of the log, not a control, and a trailing space or an empty name is
  // refused.
  for (const char* name : {"Thread3", "end", "", "play "})
    EXPECT_FALSE(capture::IsLoggedControl(name));
}

}  // namespace
