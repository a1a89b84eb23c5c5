// SPDX-License-Identifier: GPL-3.0-or-later
#include "cells.h"

namespace performance {

namespace {
using W = app::Window1;
using B = sound::SoundBank;

// Each row gives the cell's number, its part, loop and stop buttons, its worker, its once and loop
// sounds, and its lock-out. The lock-outs are (k + 1/2) × 340000 µs: 510000 is 1.5 × 340000 and
// 2550000 is 7.5 × 340000. Cells 8 to 14 repeat the lock-outs of 1 to 7. Cells 6, 7, 13 and 14
// loop their once sound.
const std::array<Cell, kCellCount> kCells{{
    {1, &W::part1, &W::loop1, &W::stop1, &W::Thread1, &B::part1once, &B::part1repeat, 510000},
    {2, &W::part2, &W::loop2, &W::stop2, &W::Thread2, &B::part2once, &B::part2repeat, 850000},
    {3, &W::part3, &W::loop3, &W::stop3, &W::Thread3, &B::part3once, &B::part3repeat, 1190000},
    {4, &W::part4, &W::loop4, &W::stop4, &W::Thread4, &B::part4once, &B::part4repeat, 1530000},
    {5, &W::part5, &W::loop5, &W::stop5, &W::Thread5, &B::part5once, &B::part5repeat, 1870000},
    {6, &W::part6, &W::loop6, &W::stop6, &W::Thread6, &B::part6once, &B::part6once, 2210000},
    {7, &W::part7, &W::loop7, &W::stop7, &W::Thread7, &B::part7once, &B::part7once, 2550000},
    {8, &W::part8, &W::loop8, &W::stop8, &W::Thread8, &B::part8once, &B::part8repeat, 510000},
    {9, &W::part9, &W::loop9, &W::stop9, &W::Thread9, &B::part9once, &B::part9repeat, 850000},
    {10, &W::part10, &W::loop10, &W::stop10, &W::Thread10, &B::part10once, &B::part10repeat,
     1190000},
    {11, &W::part11, &W::loop11, &W::stop11, &W::Thread11, &B::part11once, &B::part11repeat,
     1530000},
    {12, &W::part12, &W::loop12, &W::stop12, &W::Thread12, &B::part12once, &B::part12repeat,
     1870000},
    {13, &W::part13, &W::loop13, &W::stop13, &W::Thread13, &B::part13once, &B::part13once,
     2210000},
    {14, &W::part14, &W::loop14, &W::stop14, &W::Thread14, &B::part14once, &B::part14once,
     2550000},
}};
}  // namespace

// The array is a static, and Performance keeps `&cell` in its handlers. The elements' addresses
// must therefore stay put for the program's life.
const std::array<Cell, kCellCount>& Cells() { return kCells; }

}  // namespace performance
