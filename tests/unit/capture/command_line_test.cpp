// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using capture::CommandLine;
using Mode = CommandLine::Mode;

// Each row gives the arguments, the expected mode, the record and replay files, and the arguments
// handed on untouched to the toolkit. Options take their value either as the next argument or
// after "=", unknown single-dash arguments pass through in order, "-h" after "--record" still
// gives Help with the file read, and "-" is taken as a file name.
TEST(CommandLine, EachFormReadsAsItsMode) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    const char* record;
    const char* replay;
    std::vector<std::string> toolkit;
  } cases[] = {
      {{}, Mode::Play, nullptr, nullptr, {}},
      {{"--record", "take.wav"}, Mode::Play, "take.wav", nullptr, {}},
      {{"--record=take.flac", "--replay", "a.log"}, Mode::Play, "take.flac", "a.log", {}},
      {{"--replay=a.log", "-platform", "offscreen"},
       Mode::Play,
       nullptr,
       "a.log",
       {"-platform", "offscreen"}},
      {{"-style", "fusion", "-reverse"},
       Mode::Play,
       nullptr,
       nullptr,
       {"-style", "fusion", "-reverse"}},
      {{"--help"}, Mode::Help, nullptr, nullptr, {}},
      {{"--record", "x.wav", "-h"}, Mode::Help, "x.wav", nullptr, {}},
      {{"--version"}, Mode::Version, nullptr, nullptr, {}},
      {{"-V"}, Mode::Version, nullptr, nullptr, {}},
      {{"--render", "a.log", "out.wav"}, Mode::Render, nullptr, nullptr, {}},
      {{"--render=a.log", "out.flac"}, Mode::Render, nullptr, nullptr, {}},
      {{"--record", "-"}, Mode::Play, "-", nullptr, {}},
  };
  for (const Case& c : cases) {
    // The trace prints the argument list, so a failure names the row it came from.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine line = capture::ParseCommandLine(c.args);
    EXPECT_EQ(line.mode, c.mode) << line.error;
    // value_or maps an absent optional to "(none)", and a null expectation is mapped to the same
    // string, so both compare as plain strings.
    EXPECT_EQ(line.record.value_or("(none)"), c.record ? c.record : "(none)");
    EXPECT_EQ(line.replay.value_or("(none)"), c.replay ? c.replay : "(none)");
    EXPECT_EQ(line.toolkitArguments, c.toolkit);
  }
  // The ensemble flags are independent of each other and of "--record": any mix leaves the mode at
  // Play.
  struct Ensemble {
    std::vector<std::string> args;
    bool link, midiClock;
  } ensembles[] = {
      {{}, false, false},
      {{"--link"}, true, false},
      {{"--midi-clock", "--record", "t.wav"}, false, true},
      {{"--link", "--midi-clock"}, true, true},
  };
  for (const Ensemble& e : ensembles) {
    SCOPED_TRACE(testing::PrintToString(e.args));
    const CommandLine line = capture::ParseCommandLine(e.args);
    EXPECT_EQ(line.mode, Mode::Play) << line.error;
    EXPECT_EQ(line.link, e.link);
    EXPECT_EQ(line.midiClock, e.midiClock);
  }
  // The render log and output are checked here because the case table has no fields for them; the
  // log comes from the "=" form.
  const CommandLine render = capture::ParseCommandLine({"--render=a.log", "out.flac"});
  EXPECT_EQ(render.renderLog, "a.log");
  EXPECT_EQ(render.renderOut, "out.flac");
}

// Every mistake gives the Usage mode, and its error must contain the listed text, so the message
// may say more around it. The last row shows a control byte in an option written back escaped as
// "\x1b".
TEST(CommandLine, MistakesGiveTheUsageNamingWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--recrod", "x.wav"}, "unknown option \"--recrod\""},
      {{"--record"}, "--record needs a file"},
      {{"--record="}, "--record needs a file"},
      {{"--replay"}, "--replay needs a file"},
      {{"--render", "a.log"}, "--render needs a log and an output file"},
      {{"--render"}, "--render needs a log and an output file"},
      {{"--render", "a.log", "o.wav", "--record", "r.wav"}, "takes no --record"},
      {{"--help=yes"}, "takes no value"},
      {{"--link=on"}, "--link takes no value"},
      {{"--render", "a.log", "o.wav", "--link"}, "takes no --record, --replay, --link"},
      {{"take.log"}, "unexpected argument \"take.log\""},
      {{"--", "x"}, "unexpected argument"},
      {{"--\x1b[31m"}, "unknown option \"--\\x1b[31m\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine line = capture::ParseCommandLine(c.args);
    EXPECT_EQ(line.mode, Mode::Usage);
    EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
  }
}

TEST(CommandLine, TheHelpListsEveryOption) {
  // The help must show each option together with its argument placeholder, such as "--record
  // FILE".
  const std::string usage = capture::UsageText();
  for (const char* option : {"--record FILE", "--replay LOG", "--link", "--midi-clock",
                             "--render LOG OUT", "--help", "--version", "-h", "-V"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // rfind at position 0 checks that the version text begins with the program's name and a space.
  EXPECT_EQ(capture::VersionText().rfind("ostinova3 ", 0), 0u);
}

}  // namespace
