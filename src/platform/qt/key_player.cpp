// SPDX-License-Identifier: GPL-3.0-or-later
#include "key_player.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <array>
#include <utility>

#include "window_view.h"

namespace qtview {

namespace {

// Linux input codes, which are also the PC scan codes that Windows reports, by place.
constexpr std::array<std::pair<unsigned, std::string_view>, 37> kScanCodes{{
    {1, "Escape"}, {2, "1"},  {3, "2"},  {4, "3"},  {5, "4"},  {6, "5"},  {7, "6"},  {8, "7"},
    {9, "8"},      {10, "9"}, {11, "0"}, {16, "Q"}, {17, "W"}, {18, "E"}, {19, "R"}, {20, "T"},
    {21, "Y"},     {22, "U"}, {23, "I"}, {24, "O"}, {25, "P"}, {30, "A"}, {31, "S"}, {32, "D"},
    {33, "F"},     {34, "G"}, {35, "H"}, {36, "J"}, {37, "K"}, {38, "L"}, {44, "Z"}, {45, "X"},
    {46, "C"},     {47, "V"}, {48, "B"}, {49, "N"}, {50, "M"},
}};

// macOS virtual key codes, which also name places.
constexpr std::array<std::pair<unsigned, std::string_view>, 37> kMacKeyCodes{{
    {0x35, "Escape"}, {0x12, "1"}, {0x13, "2"}, {0x14, "3"}, {0x15, "4"}, {0x17, "5"}, {0x16, "6"},
    {0x1A, "7"},      {0x1C, "8"}, {0x19, "9"}, {0x1D, "0"}, {0x0C, "Q"}, {0x0D, "W"}, {0x0E, "E"},
    {0x0F, "R"},      {0x11, "T"}, {0x10, "Y"}, {0x20, "U"}, {0x22, "I"}, {0x1F, "O"}, {0x23, "P"},
    {0x00, "A"},      {0x01, "S"}, {0x02, "D"}, {0x03, "F"}, {0x05, "G"}, {0x04, "H"}, {0x26, "J"},
    {0x28, "K"},      {0x25, "L"}, {0x06, "Z"}, {0x07, "X"}, {0x08, "C"}, {0x09, "V"}, {0x0B, "B"},
    {0x2D, "N"},      {0x2E, "M"},
}};

template <std::size_t N>
std::string_view Find(const std::array<std::pair<unsigned, std::string_view>, N>& table,
                      unsigned code) {
  for (const auto& [c, name] : table) {
    if (c == code) return name;
  }
  return {};
}

constexpr std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr std::string_view kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                         "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                         "S", "T", "U", "V", "W", "X", "Y", "Z"};

// Where the platform gives no place, the key's value stands in for it.
std::string_view FromKeyValue(const QKeyEvent& event) {
  if (event.modifiers() & Qt::KeypadModifier) return {};
  const int key = event.key();
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return kDigits[key - Qt::Key_0];
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return kLetters[key - Qt::Key_A];
  if (key == Qt::Key_Escape) return "Escape";
  return {};
}

}  // namespace

std::string_view KeyPlace(const QKeyEvent& event, QStringView platformName) {
  std::string_view place;
  if (platformName == u"xcb" || platformName.startsWith(u"wayland")) {
    // X11 and Wayland report the Linux input code plus 8.
    if (event.nativeScanCode() > 8) place = Find(kScanCodes, event.nativeScanCode() - 8);
  } else if (platformName == u"windows") {
    place = Find(kScanCodes, event.nativeScanCode());
  } else if (platformName == u"cocoa") {
    place = Find(kMacKeyCodes, event.nativeVirtualKey());
  }
  if (place.empty() && event.nativeScanCode() == 0) place = FromKeyValue(event);
  return place;
}

KeyPlayer::KeyPlayer(KeyLookup lookup, std::function<WindowView*()> view)
    : lookup_(std::move(lookup)), view_(std::move(view)) {}

bool KeyPlayer::eventFilter(QObject* target, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return Key(target, static_cast<QKeyEvent&>(*event));
    case QEvent::ApplicationStateChange:
      // A key let go while another program had the keyboard sends this one no release.
      if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() !=
          Qt::ApplicationActive) {
        held_.clear();
        releasedAt_.clear();
      }
      return false;
    case QEvent::WindowDeactivate:
      held_.clear();
      releasedAt_.clear();
      return false;
    default:
      return false;
  }
}

bool KeyPlayer::Key(QObject* target, QKeyEvent& event) {
  WindowView* view = InstrumentWindow(target);
  if (view == nullptr) return false;
  const std::string_view place = KeyPlace(event, QGuiApplication::platformName());
  if (place.empty()) return false;
  if (event.type() == QEvent::KeyRelease) return Release(place, event);
  const std::string_view control = ControlFor(place, event.modifiers());
  if (control.empty()) return false;
  event.accept();
  if (!FirstPress(place, event)) return true;
  view->Press(std::string(control));
  return true;
}

WindowView* KeyPlayer::InstrumentWindow(QObject* target) const {
  // Qt hands a key to the native window first and then to the focused widget; only the widget
  // counts, and only in the instrument's own window, so a dialog or a menu keeps its keys.
  if (!target->isWidgetType()) return nullptr;
  WindowView* view = view_ ? view_() : nullptr;
  if (view == nullptr || !view->Attached()) return nullptr;
  if (static_cast<QWidget*>(target)->window() != &view->MainWindow()) return nullptr;
  if (QApplication::activePopupWidget() != nullptr) return nullptr;
  // After Alt the menu bar takes the focus and its letters open menus; a letter it passes over
  // goes on to the window, and must not play there either.
  const QWidget* focus = QApplication::focusWidget();
  if (target->inherits("QMenuBar") || (focus != nullptr && focus->inherits("QMenuBar"))) {
    return nullptr;
  }
  return view;
}

bool KeyPlayer::Release(std::string_view place, const QKeyEvent& event) {
  // Whatever is held by then, letting go of a key that pressed a button ends its hold.
  if (event.isAutoRepeat()) return held_.count(place) != 0;
  if (auto it = held_.find(place); it != held_.end()) {
    held_.erase(it);
    releasedAt_[std::string(place)] = event.timestamp();
    return true;
  }
  return false;
}

std::string_view KeyPlayer::ControlFor(std::string_view place, Qt::KeyboardModifiers mods) const {
#ifdef Q_OS_MACOS
  // Qt calls Command "Control" on macOS; the Control key itself serves as well.
  const bool command = mods & (Qt::ControlModifier | Qt::MetaModifier);
  if (mods & (Qt::AltModifier | Qt::GroupSwitchModifier)) return {};
  // Cmd+Q quits on a Mac whatever the program; cell 8's stop is Control+Q there.
  if (place == "Q" && (mods & Qt::ControlModifier)) return {};
#else
  const bool command = mods & Qt::ControlModifier;
  if (mods & (Qt::AltModifier | Qt::MetaModifier | Qt::GroupSwitchModifier)) return {};
#endif
  return lookup_(place, mods & Qt::ShiftModifier, command);
}

bool KeyPlayer::FirstPress(std::string_view place, const QKeyEvent& event) {
  if (event.isAutoRepeat() || held_.count(place) != 0) return false;
  held_.emplace(place);
  // X repeats a held key as a release and a press stamped with the same time; Qt marks the pair
  // as a repeat only when both are already queued, which a busy program often misses.
  if (auto it = releasedAt_.find(place); it != releasedAt_.end()) {
    const bool repeat = event.timestamp() != 0 && event.timestamp() == it->second;
    releasedAt_.erase(it);
    if (repeat) return false;
  }
  return true;
}

}  // namespace qtview
