// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace capture {

// What the command line asks for.
struct CommandLine {
  enum class Mode { Play, Render, Help, Version, Usage };
  Mode mode = Mode::Play;
  std::optional<std::string> record;  // --record FILE
  std::optional<std::string> replay;  // --replay LOG
  std::string renderLog, renderOut;   // --render LOG OUT
  bool link = false;                  // --link: play in the local network's Link session
  bool midiClock = false;             // --midi-clock: send MIDI clock on a port of our own
  // Mode::Usage: what was wrong, for the line before the usage.
  std::string error;
  // Everything that is not ours, in order, for the toolkit (Qt's own -platform, -style, ...).
  std::vector<std::string> toolkitArguments;
};

// Reads argv[1..]: options of two dashes are the program's, "--name=value" as well as
// "--name value"; one dash is the toolkit's, except -h and -V; "--" ends the options. An
// unknown option, a missing value, a stray argument or --render mixed with the window's
// options gives Mode::Usage.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The usage and option list that --help prints, and that a mistake prints on standard error.
std::string UsageText();
std::string VersionText();

}  // namespace capture
