// SPDX-License-Identifier: GPL-3.0-or-later
#include "message.h"

namespace midi {

std::optional<int> NoteOnIn(const unsigned char* bytes, std::size_t size) {
  if (bytes == nullptr || size < 3) return std::nullopt;
  // Masking off the channel bits lets every channel through: 0x93 & 0xF0 is 0x90.
  if ((bytes[0] & 0xF0) != 0x90) return std::nullopt;
  // Data bytes keep the top bit clear; a set one means this is no note-on.
  if ((bytes[1] & 0x80) != 0 || (bytes[2] & 0x80) != 0) return std::nullopt;
  if (bytes[2] == 0) return std::nullopt;
  return int(bytes[1]);
}

}  // namespace midi
