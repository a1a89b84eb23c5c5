// SPDX-License-Identifier: GPL-3.0-or-later
#include "about.h"

#include <array>

namespace app {

// Chosen at compile time by the target's predefined macros: CR LF on Windows, a lone CR on Apple
// targets, LF everywhere else.
const char* NativeLineEnd() {
#ifdef _WIN32
  return "\r\n";
#elif defined(__APPLE__)
  return "\r";
#else
  return "\n";
#endif
}

std::string AboutText() {
  // Adjacent string literals join into one element, so each long paragraph counts once toward the
  // fifteen; the empty string and the single-space strings show as blank lines in the box.
  static constexpr std::array<const char*, 15> kLines{
      "Ostinova 3",
      "",
      "Ostinova 3 is based on a piano duet that I composed some time ago. ",
      "The original piece had one person playing a repeating 24 bar pattern whilst the other "
      "player made selections from 14 small cells of music. The decision about how the piece "
      "worked were made entirely by the second player (when to play, when not to play, when to "
      "repeat a cell continuously, when to play it just the once and so on).",
      "This process is replicated in the Ostinova 3. The play button starts the 24 bar repeating "
      "pattern, pressing any of the other buttons will play the numbered cell once or repeat it "
      "until it is stopped. Once a cell is repeating it is not possible to play another cell "
      "until the first one is stopped. Similarly there is a short delay once a single cell button "
      "has been pressed to allow that cell to finish before another can be played. (If you\u2019re "
      "very quick you can get a tiny overlap, my intention was to make it possible to play one "
      "single cell immediately after another and there was a necessary compromise on the timing "
      "of this, particularly when the small cells are selected).",
      "The 24 bar pattern will run indefinitely until stopped by the user.",
      " ",
      "Music and program: the Ostinova 3 project",
      "hello@ostinova.example",
      "https://ostinova.example/",
      " ",
      "Thanks for listening to this ostinova.",
      "If you enjoyed it and would like to make a donation of 49p (\u00a30.49) then please visit",
      "https://ostinova.example/donate",
      "Thank you.",
  };
  // Rebuilt from the static table on every call; the caller gets its own string.
  std::string text;
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    // The line end goes before every line but the first, so fifteen lines get fourteen line ends
    // and the text ends without one: on Windows that is 28 separator characters.
    if (i != 0) text += NativeLineEnd();
    text += kLines[i];
  }
  return text;
}

}  // namespace app
