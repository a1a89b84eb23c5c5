// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>
#include <string_view>

namespace app {

// The instrument's fixed layouts for the computer keyboard and for MIDI controllers. Both only
// name a push button; the press itself goes through the window like a click, so a disabled
// button ignores a key or a note exactly as it ignores the mouse.

enum class KeyModifier { None, Shift, Command };

// A key is named by its place on the keyboard, spelt as the key at that place on a US layout
// ("1", "Q", "Escape"), so the grid keeps its shape on AZERTY or QWERTZ.
struct KeyBinding {
  std::string_view key;
  KeyModifier modifier;
  std::string_view control;
};

// Note numbers are those of the note-on message, on any channel.
struct NoteBinding {
  int note;
  std::string_view control;
};

std::span<const KeyBinding> KeyBindings();
std::span<const NoteBinding> NoteBindings();

// The push button a key plays, or an empty name. Shift and Command held together play nothing.
std::string_view ControlForKey(std::string_view key, bool shift, bool command);
// The push button a note-on plays, or an empty name.
std::string_view ControlForNote(int note);

}  // namespace app
