// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "platform/toolkit/controls.h"

namespace web {

// The document the window lives in. The browser's page implements it (browser_page.cpp); the
// tests record what it is asked.
class Page {
 public:
  virtual ~Page() = default;
  // The window as an element of the page at its own size in CSS pixels, scaled to fit.
  virtual void ShowWindow(const std::string& title, int width, int height) = 0;
  // One native control per model control: a <button>, or a radio <input> of `group`.
  virtual void AddControl(const toolkit::VisibleControl& control, bool radio,
                          const std::string& group) = 0;
  virtual void SetEnabled(const std::string& name, bool enabled) = 0;
  virtual void SetValue(const std::string& name, bool selected) = 0;
  // The menu entry that opens the About box, beside the window as on the desktop.
  virtual void AddMenuEntry(const std::string& name, const std::string& text) = 0;
  // The About box: a modal <dialog>.
  virtual void ShowDialog(const std::string& text) = 0;
  // One clear message in the page (role="alert"); the page goes on.
  virtual void ShowAlert(const std::string& line) = 0;
  // The marks over the controls, as MarksText writes them; asks for the next frame when moving.
  virtual void DrawMarks(const std::string& marks, bool moving) = 0;
};

}  // namespace web
