// SPDX-License-Identifier: GPL-3.0-or-later
#include "press_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace capture {

namespace {

// The end marker counts only when it is the sole word after the frame; "end" beside other controls
// reaches IsLoggedControl and is refused as an unknown control.
constexpr std::string_view kEnd = "end";
// Measured after a trailing '\r' is dropped, so a CRLF file may have 200 bytes of text before its
// "\r\n".
constexpr std::size_t kMaxLineBytes = 200;

bool IsRadio(std::string_view name) {
  return name == "with_text" || name == "without_text";
}

// Decimal digits only, no sign, no leading '+'; nullopt when out of range.
std::optional<int64_t> ParseFrame(std::string_view digits) {
  // Fifteen digits keep value * 10 within int64_t (at most 999,999,999,999,999) before the
  // kMaxLogFrame bound refuses, for example, "1099511627776" (2^40); "-5" fails at its '-'.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value >= kMaxLogFrame) return std::nullopt;
  return value;
}

std::optional<int> ParseVersion(std::string_view digits) {
  // Six digits cap the value at 999999, so the int cannot overflow; leading zeros pass, and "0001"
  // reads as 1.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string Printable(std::string_view text, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a shown "\x" always starts an escape: byte 0x0A and '\\'
    // become "\x0a" and "\x5c"; `shown` counts input bytes, so the output may be up to four times
    // longer.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (text.size() > shown) out += "...";
  return out;
}

std::string LogMessage(const std::string& fileName, int line, const std::string& reason) {
  return Printable(fileName, 4096) + ":" + std::to_string(line) + ": " + reason;
}

bool IsLoggedControl(std::string_view name) {
  if (name == "play" || name == "stop" || IsRadio(name)) return true;
  // "stop" alone matched above; here a kind takes a number from 1 to 14, so "part9" and "loop14"
  // pass while "part0", "part01" and "stop15" do not.
  for (std::string_view kind : {"part", "loop", "stop"}) {
    if (!name.starts_with(kind)) continue;
    const std::string_view number = name.substr(kind.size());
    if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
    if (number.size() == 2 && number[0] == '1' && number[1] >= '0' && number[1] <= '4') return true;
  }
  return false;
}

PressLog ParsePressLog(std::string_view text, const std::string& fileName) {
  auto fail = [&](int line, const std::string& reason) -> LogError {
    return LogError(LogMessage(fileName, line, reason));
  };
  PressLog log;
  bool playSeen = false;
  int64_t last = 0;
  int number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    ++number;
    const std::size_t newline = text.find('\n', at);
    // The last line must end in '\n' too, so a file written up to a cut-off point is refused
    // rather than read in part.
    if (newline == std::string_view::npos) {
      throw fail(number, "the line is cut short: it has no end of line");
    }
    std::string_view line = text.substr(at, newline - at);
    at = newline + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) throw fail(number, "the line is too long");

    if (number == 1) {
      // The header is the format name, exactly one space and a version; "ostinova3 press log" with
      // nothing after it fails the size test.
      if (!line.starts_with(kLogFormat) || line.size() <= kLogFormat.size() ||
          line[kLogFormat.size()] != ' ') {
        throw fail(1,
                   "not an Ostinova 3 press log (its first line is \"" + Printable(line) + "\")");
      }
      const std::string_view version = line.substr(kLogFormat.size() + 1);
      const auto parsed = ParseVersion(version);
      if (!parsed)
        throw fail(1, "the format version \"" + Printable(version) + "\" is not a number");
      if (*parsed != kLogVersion) {
        throw fail(1, "unknown format version " + std::to_string(*parsed) +
                          " (this program reads " + std::to_string(kLogVersion) + ")");
      }
      continue;
    }

    // Only the first space splits off the frame; "0  play" yields an empty control name, which
    // IsLoggedControl refuses.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      throw fail(number, "expected a frame and a control, found \"" + Printable(line) + "\"");
    }
    const std::string_view digits = line.substr(0, space);
    const auto frame = ParseFrame(digits);
    if (!frame) throw fail(number, "\"" + Printable(digits) + "\" is not a frame number");
    // Placed after the frame is parsed, so a malformed frame after the end is reported as such
    // first.
    if (log.end) throw fail(number, "a line after the performance's end");
    // Equal frames pass, so several lines may land at one frame.
    if (*frame < last) {
      throw fail(number, "frame " + std::to_string(*frame) + " comes before the frame above it (" +
                             std::to_string(last) + ")");
    }
    last = *frame;
    // One control, or several pressed in one turn, each after a single space.
    std::string_view rest = line.substr(space + 1);
    std::vector<std::string_view> names;
    for (;;) {
      const std::size_t next = rest.find(' ');
      names.push_back(rest.substr(0, next));
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
    if (names.size() == 1 && names[0] == kEnd) {
      if (!playSeen) throw fail(number, "the performance ends before it starts");
      log.end = *frame;
      log.endLine = number;
      continue;
    }
    // Before play, only the radio buttons and play itself are allowed, all at frame 0: "0
    // with_text" then "0 play part1" is accepted, while "0 part1 play" fails at part1.
    for (std::size_t n = 0; n < names.size(); ++n) {
      const std::string_view name = names[n];
      if (!IsLoggedControl(name)) throw fail(number, "unknown control \"" + Printable(name) + "\"");
      if (names.size() > 1 && IsRadio(name))
        throw fail(number, std::string(name) + " is chosen alone, before play");
      if (!playSeen) {
        if (*frame != 0) throw fail(number, "a performance begins with play at frame 0");
        if (name == "play") {
          playSeen = true;
        } else if (!IsRadio(name)) {
          throw fail(number, "a performance begins with play, not " + std::string(name));
        }
      } else if (name == "play") {
        throw fail(number, "a second play in one performance");
      } else if (IsRadio(name)) {
        throw fail(number, std::string(name) + " is chosen only before play");
      }
      // Every name but the last of its line is marked joined, which is how FormatPressLog puts the
      // turn back on one line; `lines` runs parallel to `presses`.
      log.presses.push_back({*frame, std::string(name), n + 1 < names.size()});
      log.lines.push_back(number);
    }
  }
  if (number == 0) throw fail(1, "the file is empty");
  if (!playSeen) throw fail(number + 1, "no play: a performance begins with play at frame 0");
  return log;
}

PressLog ReadPressLog(const std::filesystem::path& file) {
  const std::string name = file.string();
  auto fail = [&](const std::string& reason) { return LogError(LogMessage(name, 1, reason)); };
  // Non-blocking, so that a named pipe is refused rather than waited on.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw fail(std::string("cannot be opened: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw fail("not a regular file");
  // The size is checked again while reading, since the file may grow after fstat; more than 16 MiB
  // is refused either way.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxLogBytes)
    throw fail("too large for a press log");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      throw fail(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxLogBytes) throw fail("too large for a press log");
  }
  return ParsePressLog(text, name);
}

std::string LogHeaderLine() {
  return std::string(kLogFormat) + " " + std::to_string(kLogVersion) + "\n";
}

std::string LogPressLine(int64_t frame, const std::vector<std::string>& controls) {
  std::string line = std::to_string(frame);
  for (const std::string& control : controls) line += " " + control;
  return line + "\n";
}

std::string LogEndLine(int64_t frame) {
  return std::to_string(frame) + " " + std::string(kEnd) + "\n";
}

// Presses are gathered into turns through joinedByNext, each turn written at the frame of its last
// press; `lines` and `endLine` are not used.
std::string FormatPressLog(const PressLog& log) {
  std::string text = LogHeaderLine();
  std::vector<std::string> turn;
  for (const LoggedPress& press : log.presses) {
    turn.push_back(press.control);
    if (press.joinedByNext) continue;
    text += LogPressLine(press.frame, turn);
    turn.clear();
  }
  // A last press still marked joined, with nothing after it, has its turn written at that press's
  // frame rather than dropped.
  if (!turn.empty()) text += LogPressLine(log.presses.back().frame, turn);
  if (log.end) text += LogEndLine(*log.end);
  return text;
}

}  // namespace capture
