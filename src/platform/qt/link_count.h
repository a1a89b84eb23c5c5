// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <string>

namespace qtview {

class WindowView;

// How many others are linked, painted beside the beat and said in the start button's
// accessible description. Paint only, as the marks are: it takes no clicks and no focus.
// Without Q_OBJECT, like the marks' widgets.
class LinkCount final : public QWidget {
 public:
  // Sits on the control area beside the start button `describe`, in the wider gap on its row.
  LinkCount(WindowView& view, const std::string& describe, QString description);
  // Main thread.
  void Show(std::size_t others, const QString& description);
  std::size_t Others() const { return others_; }
  QString Text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  WindowView& view_;
  std::string describe_;
  std::size_t others_ = 0;
};

// Runs `task` soon on the application's main thread; callable from any thread. Dropped once the
// application is gone.
void PostToMain(std::function<void()> task);

}  // namespace qtview
