// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QList>
#include <QString>
#include <string>

namespace qtview {

// The failures reported while the program plays, in one box that never blocks the instrument:
// it is not modal, does not take the keyboard focus from the window, and a later failure adds
// its line to the box already shown instead of stacking another one. A line that comes again
// (the same press failing the same way) is listed once, with the number of times it came.
class FailureBox {
 public:
  explicit FailureBox(QWidget* parent);
  ~FailureBox();
  FailureBox(const FailureBox&) = delete;
  FailureBox& operator=(const FailureBox&) = delete;

  void Add(const std::string& line);
  // The box as shown, or nullptr before the first failure; for tests.
  QMessageBox* Box() const { return box_; }
  int Count() const { return count_; }

 private:
  void Refresh();

  QPointer<QWidget> parent_;
  QPointer<QMessageBox> box_;
  struct Shown {
    QString line;
    int times;
  };
  QList<Shown> recent_;
  int count_ = 0;
};

}  // namespace qtview
