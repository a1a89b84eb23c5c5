// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace app {

// The fifteen lines of the About box joined by the platform's native line end, none after the
// last. Built anew on every call.
std::string AboutText();

// The platform's native line end.
const char* NativeLineEnd();

}  // namespace app
