// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace qtview {

// Before the QApplication exists: asks the platform plugin to follow the system's dark setting
// where that is a plugin option.
void PrepareDarkAppearance();
// After: where the platform theme does not follow a dark desktop by itself, reads the desktop's
// preference and applies a dark palette.
void ApplyDarkAppearance();

}  // namespace qtview
