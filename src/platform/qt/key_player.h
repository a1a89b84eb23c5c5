// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

class QKeyEvent;

namespace qtview {

class WindowView;

// The push button a key plays, or an empty name. The key is named by its place, spelt as on a
// US layout ("1", "Q", "Escape"). The name must outlive the call.
using KeyLookup = std::function<std::string_view(std::string_view key, bool shift, bool command)>;

// The key's place on the keyboard, or an empty name for a key no layout names. The platform
// name picks how to read the native code; without one the key's own value serves.
std::string_view KeyPlace(const QKeyEvent& event, QStringView platformName);

// Plays push buttons from the computer keyboard, whichever widget of the window has the focus.
// It sits in front of every widget as an application-wide filter and takes only the keys that
// the lookup names: Tab, Space, Return, the arrows and everything else reach the widgets as
// always, and a mapped key never reaches one. A held key presses once, however long it repeats.
class KeyPlayer final : public QObject {
 public:
  // `view` gives the window's view, or nullptr while there is none.
  KeyPlayer(KeyLookup lookup, std::function<WindowView*()> view);

 protected:
  bool eventFilter(QObject* target, QEvent* event) override;

 private:
  bool Key(QObject* target, QKeyEvent& event);
  // The view when the key reached a widget of the instrument's own window, else nullptr.
  WindowView* InstrumentWindow(QObject* target) const;
  // Ends the hold of a key that pressed a button; true when the release is the player's.
  bool Release(std::string_view place, const QKeyEvent& event);
  // The button the key plays with these modifiers, or an empty name.
  std::string_view ControlFor(std::string_view place, Qt::KeyboardModifiers mods) const;
  // Whether this press starts a hold, rather than repeating a key already held.
  bool FirstPress(std::string_view place, const QKeyEvent& event);

  KeyLookup lookup_;
  std::function<WindowView*()> view_;
  // Places pressed and not yet released: a repeat that a platform does not mark stays silent.
  std::set<std::string, std::less<>> held_;
  // When each key was last let go, to tell a repeat that comes as a release and a press.
  std::map<std::string, quint64, std::less<>> releasedAt_;
};

}  // namespace qtview
