// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the page draws over the window so the performer sees the music, as the desktop does,
// read from the model as the desktop reads it and handed to the page as text.

#include <string>

#include "platform/toolkit/marks.h"

namespace web {

using toolkit::Marks;
using toolkit::MarksGuide;
using toolkit::PlayHead;
using toolkit::ReadMarks;

// The marks as the page reads them, one field per line:
//   lock <fraction to 3 places> <origin> <locked...>
//   sounding <repeat buttons...>
//   text <fraction to 3 places>
//   beat <bar> <beat>
// A field without its mark is left out.
std::string MarksText(const Marks& marks);

}  // namespace web
