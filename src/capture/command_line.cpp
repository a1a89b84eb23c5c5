// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include <string_view>

#include "press_log.h"

#ifndef OSTINOVA_VERSION
// Used when the build does not define the version.
#define OSTINOVA_VERSION "unknown"
#endif

namespace capture {

// Help, version and render are only noted inside the loop and settled after it, so "-V --help"
// gives Help. The first error ends parsing at once.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool render = false;
  bool help = false;
  bool version = false;
  bool toolkitOption = false;
  // Returns a copy of line in Usage mode; every error goes through "return usage(...)".
  auto usage = [&line](std::string error) {
    line.mode = CommandLine::Mode::Usage;
    line.error = std::move(error);
    return line;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Anything after "--" is an error: "-- foo" gives unexpected argument "foo".
    if (argument == "--") {
      if (i + 1 < arguments.size())
        return usage("unexpected argument \"" + Printable(arguments[i + 1]) + "\"");
      break;
    }
    if (!argument.starts_with("--")) {
      // The flag is read and then cleared, so only the one word right after a one-dash option is
      // passed as its value: in "-platform offscreen extra", "extra" is rejected.
      const bool valueOfToolkitOption = toolkitOption;
      toolkitOption = false;
      if (argument == "-h") {
        help = true;
      } else if (argument == "-V") {
        version = true;
      } else if (argument.size() > 1 && argument[0] == '-') {
        // Qt's own; a plain word after it is its value: "-platform offscreen".
        line.toolkitArguments.push_back(argument);
        toolkitOption = true;
      } else if (valueOfToolkitOption) {
        line.toolkitArguments.push_back(argument);
      } else {
        return usage("unexpected argument \"" + Printable(argument) + "\"");
      }
      continue;
    }
    // A two-dash argument ends any pending toolkit value.
    toolkitOption = false;
    // The split is at the first '=': "--record=a=b.wav" gives the name "--record" and the file
    // "a=b.wav".
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    std::optional<std::string> inlineValue;
    if (equals != std::string::npos) inlineValue = argument.substr(equals + 1);
    // The next `count` values: inline for the first one, else the following arguments.
    auto values = [&](std::size_t count) -> std::optional<std::vector<std::string>> {
      std::vector<std::string> taken;
      if (inlineValue) taken.push_back(*inlineValue);
      while (taken.size() < count) {
        if (i + 1 >= arguments.size()) return std::nullopt;
        taken.push_back(arguments[++i]);
      }
      for (const std::string& v : taken) {
        if (v.empty()) return std::nullopt;
      }
      return taken;
    };
    // These four accept no inline value: "--link=1" is an error.
    if (name == "--help" || name == "--version" || name == "--link" || name == "--midi-clock") {
      if (inlineValue) return usage(name + " takes no value");
      if (name == "--help") help = true;
      if (name == "--version") version = true;
      if (name == "--link") line.link = true;
      if (name == "--midi-clock") line.midiClock = true;
    } else if (name == "--record" || name == "--replay") {
      const auto v = values(1);
      // Given more than once, the last --record or --replay wins.
      if (!v) return usage(name + " needs a file");
      (name == "--record" ? line.record : line.replay) = (*v)[0];
    } else if (name == "--render") {
      const auto v = values(2);
      if (!v) return usage("--render needs a log and an output file");
      render = true;
      line.renderLog = (*v)[0];
      line.renderOut = (*v)[1];
    } else {
      return usage("unknown option \"" + Printable(name) + "\"");
    }
  }
  // Help takes precedence over version, and version over render.
  if (help) {
    line.mode = CommandLine::Mode::Help;
  } else if (version) {
    line.mode = CommandLine::Mode::Version;
  } else if (render) {
    // The check runs only in Render mode; with --help or -V present, the mix is not reported.
    if (line.record || line.replay || line.link || line.midiClock)
      return usage(
          "--render makes no window: it takes no --record, --replay, --link or --midi-clock");
    line.mode = CommandLine::Mode::Render;
  }
  // With no arguments the mode stays Play.
  return line;
}

std::string UsageText() {
  return "Usage: ostinova3 [--record FILE] [--replay LOG] [--link] [--midi-clock] [Qt options]\n"
         "       ostinova3 --render LOG OUT\n"
         "\n"
         "Plays Ostinova 3, an interactive piece for piano. Every performance is kept as a press\n"
         "log in $XDG_DATA_HOME/ostinova3/performances (~/.local/share/... by default).\n"
         "\n"
         "Options:\n"
         "  --record FILE     also write what is played to FILE from the first start on\n"
         "                    (24-bit WAV, or FLAC if FILE ends in .flac)\n"
         "  --replay LOG      play a kept performance in the window; any press of yours\n"
         "                    takes over from there\n"
         "  --link            play with others in the local network's Ableton Link session:\n"
         "                    a start on any linked program starts every one on the next\n"
         "                    bar line, a stop stops them all\n"
         "  --midi-clock      send MIDI clock, start and stop with the pattern on a MIDI\n"
         "                    output port of its own, \"Ostinova 3 clock\"\n"
         "  --render LOG OUT  render a kept performance to OUT (WAV, or FLAC if OUT ends in\n"
         "                    .flac; 44.1 kHz stereo, 24-bit) without a window or sound device\n"
         "  -h, --help        show this help and exit\n"
         "  -V, --version     show the version and exit\n"
         "\n"
         "Options also take the form --option=value. Qt's own options (-platform NAME, -style\n"
         "NAME, ...) are passed to Qt.\n";
}

std::string VersionText() {
  return std::string("ostinova3 ") + OSTINOVA_VERSION + "\n";
}

}  // namespace capture
