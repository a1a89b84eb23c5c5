// SPDX-License-Identifier: GPL-3.0-or-later
#include "input_map.h"

#include <array>

namespace app {

namespace {

using M = KeyModifier;

// Cells 1-7 on the digit row and 8-14 on the row below it; Shift repeats, Command stops.
// Start and stop sit apart from the cells, so neither is hit while reaching for a cell.
// clang-format off
constexpr std::array<KeyBinding, 44> kKeys{{
    {"S", M::None, "play"},       {"Escape", M::None, "stop"},
    {"1", M::None, "part1"},      {"2", M::None, "part2"},      {"3", M::None, "part3"},
    {"4", M::None, "part4"},      {"5", M::None, "part5"},      {"6", M::None, "part6"},
    {"7", M::None, "part7"},      {"Q", M::None, "part8"},      {"W", M::None, "part9"},
    {"E", M::None, "part10"},     {"R", M::None, "part11"},     {"T", M::None, "part12"},
    {"Y", M::None, "part13"},     {"U", M::None, "part14"},
    {"1", M::Shift, "loop1"},     {"2", M::Shift, "loop2"},     {"3", M::Shift, "loop3"},
    {"4", M::Shift, "loop4"},     {"5", M::Shift, "loop5"},     {"6", M::Shift, "loop6"},
    {"7", M::Shift, "loop7"},     {"Q", M::Shift, "loop8"},     {"W", M::Shift, "loop9"},
    {"E", M::Shift, "loop10"},    {"R", M::Shift, "loop11"},    {"T", M::Shift, "loop12"},
    {"Y", M::Shift, "loop13"},    {"U", M::Shift, "loop14"},
    {"1", M::Command, "stop1"},   {"2", M::Command, "stop2"},   {"3", M::Command, "stop3"},
    {"4", M::Command, "stop4"},   {"5", M::Command, "stop5"},   {"6", M::Command, "stop6"},
    {"7", M::Command, "stop7"},   {"Q", M::Command, "stop8"},   {"W", M::Command, "stop9"},
    {"E", M::Command, "stop10"},  {"R", M::Command, "stop11"},  {"T", M::Command, "stop12"},
    {"Y", M::Command, "stop13"},  {"U", M::Command, "stop14"},
}};
// clang-format on

// Rows of eight notes from C2 (36), one row for each row of the window, its top row lowest:
// cells in the first seven columns, start or stop in the eighth. An 8x8 pad grid that sends 36
// and up from its bottom-left pad shows the window upside down; a 25-key keyboard reaches cells
// 1-7 with start and stop from C2-C4 (octave down) and cells 8-14 from C4-C6 (octave up).
// clang-format off
constexpr std::array<NoteBinding, 46> kNotes{{
    {36, "part1"},  {37, "part2"},  {38, "part3"},  {39, "part4"},  {40, "part5"},
    {41, "part6"},  {42, "part7"},  {43, "play"},
    {44, "loop1"},  {45, "loop2"},  {46, "loop3"},  {47, "loop4"},  {48, "loop5"},
    {49, "loop6"},  {50, "loop7"},  {51, "stop"},
    {52, "stop1"},  {53, "stop2"},  {54, "stop3"},  {55, "stop4"},  {56, "stop5"},
    {57, "stop6"},  {58, "stop7"},
    {60, "part8"},  {61, "part9"},  {62, "part10"}, {63, "part11"}, {64, "part12"},
    {65, "part13"}, {66, "part14"}, {67, "play"},
    {68, "loop8"},  {69, "loop9"},  {70, "loop10"}, {71, "loop11"}, {72, "loop12"},
    {73, "loop13"}, {74, "loop14"}, {75, "stop"},
    {76, "stop8"},  {77, "stop9"},  {78, "stop10"}, {79, "stop11"}, {80, "stop12"},
    {81, "stop13"}, {82, "stop14"},
}};
// clang-format on

}  // namespace

std::span<const KeyBinding> KeyBindings() {
  return kKeys;
}
std::span<const NoteBinding> NoteBindings() {
  return kNotes;
}

std::string_view ControlForKey(std::string_view key, bool shift, bool command) {
  if (shift && command) return {};
  const KeyModifier modifier = shift ? M::Shift : command ? M::Command : M::None;
  for (const KeyBinding& binding : kKeys) {
    if (binding.key == key && binding.modifier == modifier) return binding.control;
  }
  return {};
}

std::string_view ControlForNote(int note) {
  for (const NoteBinding& binding : kNotes) {
    if (binding.note == note) return binding.control;
  }
  return {};
}

}  // namespace app
