// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The piece's 26 sound items and the exact names of their files in the resources folder.
// "bass .aiff" has a space before the dot; "12.aif dup" goes on after its extension.
#define OSTINOVA_SOUND_ITEMS(X)                   \
  X(lefthands, "bass .aiff")                      \
  X(part1once, "part1.aif")                       \
  X(part1repeat, "part1repeat.aif")               \
  X(part2once, "2.aif")                           \
  X(part2repeat, "2repeat.aif")                   \
  X(part3once, "3.aif")                           \
  X(part3repeat, "3repeat.aif")                   \
  X(part4once, "4.aif")                           \
  X(part4repeat, "4repeat.aif")                   \
  X(part5once, "5.aif")                           \
  X(part5repeat, "5repeat.aif")                   \
  X(part6once, "6.aif")                           \
  X(part7once, "7.aif")                           \
  X(part8once, "8.aif")                           \
  X(part8repeat, "8repeat.aif")                   \
  X(part9once, "9.aif")                           \
  X(part9repeat, "9repeat.aif")                   \
  X(part10once, "10.aif")                         \
  X(part10repeat, "10repeat.aif")                 \
  X(part11once, "11.aif")                         \
  X(part11repeat, "11repeat.aif")                 \
  X(part12once, "12.aif dup")                     \
  X(part12repeat, "12repeat.aif")                 \
  X(part13once, "13.aif")                         \
  X(part14once, "14.aif")                         \
  X(ostinova_3_with_text, "ostinova_3_with_text.mp3")
