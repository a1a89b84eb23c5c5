// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>

namespace midi {

// The note of a note-on message on any channel. A note-on with velocity 0 is a note-off by
// another name, so it is none, like note-off and every other message.
std::optional<int> NoteOnIn(const unsigned char* bytes, std::size_t size);

}  // namespace midi
