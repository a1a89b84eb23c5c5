// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"

namespace app {

namespace {
using Kind = toolkit::ControlKind;

// The instrument's controls exactly as the performer meets them. Cell 14's repeat button comes
// before its once button, stop13 and stop14 come last, the workers start with Thread7, and tab
// index 44 is unused: the order is the instrument's own, not a loop's.
constexpr std::array<CatalogueRow, kCatalogueSize> kRows{{
    {"play", Kind::PushButton, 331, 30, 69, 20, "start", true, 0, 12},
    {"stop", Kind::PushButton, 331, 380, 69, 20, "stop", false, 1, 12},
    {"part1", Kind::PushButton, 30, 80, 69, 20, "1", false, 2, 12},
    {"loop1", Kind::PushButton, 30, 130, 69, 20, "1 repeat", false, 3, 12},
    {"stop1", Kind::PushButton, 30, 180, 69, 20, "1 stop", false, 4, 12},
    {"part2", Kind::PushButton, 130, 80, 69, 20, "2", false, 5, 12},
    {"loop2", Kind::PushButton, 130, 130, 69, 20, "2 repeat", false, 6, 12},
    {"stop2", Kind::PushButton, 130, 180, 69, 20, "2 stop", false, 7, 12},
    {"part3", Kind::PushButton, 230, 80, 69, 20, "3", false, 8, 12},
    {"loop3", Kind::PushButton, 230, 130, 69, 20, "3 repeat", false, 9, 12},
    {"stop3", Kind::PushButton, 230, 180, 69, 20, "3 stop", false, 10, 12},
    {"part4", Kind::PushButton, 330, 80, 69, 20, "4", false, 11, 12},
    {"loop4", Kind::PushButton, 330, 130, 69, 20, "4 repeat", false, 12, 12},
    {"stop4", Kind::PushButton, 330, 180, 69, 20, "4 stop", false, 13, 12},
    {"part5", Kind::PushButton, 430, 80, 69, 20, "5", false, 14, 12},
    {"loop5", Kind::PushButton, 430, 130, 69, 20, "5 repeat", false, 15, 12},
    {"stop5", Kind::PushButton, 430, 180, 69, 20, "5 stop", false, 16, 12},
    {"part6", Kind::PushButton, 530, 80, 69, 20, "6", false, 17, 12},
    {"loop6", Kind::PushButton, 530, 130, 69, 20, "6 repeat", false, 18, 12},
    {"stop6", Kind::PushButton, 530, 180, 69, 20, "6 stop", false, 19, 12},
    {"part7", Kind::PushButton, 630, 80, 69, 20, "7", false, 20, 12},
    {"loop7", Kind::PushButton, 630, 130, 69, 20, "7 repeat", false, 21, 12},
    {"stop7", Kind::PushButton, 630, 180, 69, 20, "7 stop", false, 22, 12},
    {"part8", Kind::PushButton, 30, 230, 69, 20, "8", false, 23, 12},
    {"loop8", Kind::PushButton, 30, 280, 69, 20, "8 repeat", false, 24, 12},
    {"stop8", Kind::PushButton, 30, 330, 69, 20, "8 stop", false, 25, 12},
    {"part9", Kind::PushButton, 130, 230, 69, 20, "9", false, 26, 12},
    {"loop9", Kind::PushButton, 130, 280, 69, 20, "9 repeat", false, 27, 12},
    {"stop9", Kind::PushButton, 130, 330, 69, 20, "9 stop", false, 28, 12},
    {"part10", Kind::PushButton, 230, 230, 69, 20, "10", false, 29, 12},
    {"loop10", Kind::PushButton, 230, 280, 69, 20, "10 repeat", false, 30, 11},
    {"stop10", Kind::PushButton, 230, 330, 69, 20, "10 stop", false, 31, 12},
    {"part11", Kind::PushButton, 330, 230, 69, 20, "11", false, 32, 12},
    {"loop11", Kind::PushButton, 330, 280, 69, 20, "11 repeat", false, 33, 11},
    {"stop11", Kind::PushButton, 330, 330, 69, 20, "11 stop", false, 34, 12},
    {"part12", Kind::PushButton, 430, 230, 69, 20, "12", false, 35, 12},
    {"loop12", Kind::PushButton, 430, 280, 69, 20, "12 repeat", false, 36, 11},
    {"stop12", Kind::PushButton, 430, 330, 69, 20, "12 stop", false, 37, 12},
    {"part13", Kind::PushButton, 530, 230, 69, 20, "13", false, 38, 12},
    {"loop13", Kind::PushButton, 530, 280, 69, 20, "13 repeat", false, 39, 11},
    {"loop14", Kind::PushButton, 630, 280, 69, 20, "14 repeat", false, 40, 11},
    {"part14", Kind::PushButton, 630, 230, 69, 20, "14", false, 41, 12},
    {"stop13", Kind::PushButton, 530, 330, 69, 20, "13 stop", false, 42, 12},
    {"stop14", Kind::PushButton, 630, 330, 69, 20, "14 stop", false, 43, 12},
    {"Thread7", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread1", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread2", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread3", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread4", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread5", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread6", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread8", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread9", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread10", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread11", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread12", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread13", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread14", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"Thread15", Kind::Worker, 0, 0, 0, 0, "", false, -1, 0},
    {"with_text", Kind::RadioButton, 466, 30, 60, 20, "text", true, 45, 0, true},
    {"without_text", Kind::RadioButton, 538, 30, 80, 20, "no text", true, 46, 0},
}};
}  // namespace

// Returns a reference to the one constexpr table, which lives for the whole program, so no rows
// are built or copied at run time and every caller sees the same rows in the same order. The table
// holds 44 push buttons, 15 workers and 2 radio buttons. Workers have zero geometry, an empty
// caption and -1 in the column where every control has its index. Only the with_text row sets the
// final member; every other row takes that member's default.
const std::array<CatalogueRow, kCatalogueSize>& Catalogue() { return kRows; }

}  // namespace app
