// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A cell's button and the marks over it: a lock-out's time left, the cell that sounds. The marks
// lie on a cover of their own, so a step of the drain repaints a strip of the cover and never
// the button's face.

#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include "marks.h"

namespace qtview {

class MarkedButton;

// The cover over one button, as large as the button and a child of it, out of the accessibility
// tree. While the button is disabled and marked it is opaque: it shows the button's own look,
// drawn once, with the marks over it, and the button beneath is not painted at all.
class MarkCover final : public QWidget {
 public:
  explicit MarkCover(MarkedButton& button);
  // The button's look changed (its state, palette, font or size): draw it afresh when needed.
  void Restyle();
  // Repaints only the strip that differs.
  void Show(const ButtonMarks& from, const ButtonMarks& to);
  bool HoldsTheLook() const { return !look_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Settle();
  void PaintMarks(QPainter& painter);

  MarkedButton& button_;
  ButtonMarks marks_;
  QPixmap look_;
};

// A push button that shows its marks on a cover. Deliberately without Q_OBJECT: Qt and a screen
// reader see a plain QPushButton, with its name, role and states unchanged.
class MarkedButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;
  const ButtonMarks& Drawn() const { return marks_; }
  void Show(const ButtonMarks& marks);
  // Made once the window's tab order is set: a widget joins the focus chain at its end, so the
  // covers keep out of the way between the controls.
  MarkCover& Cover();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class MarkCover;
  // The face the style draws for the button's present state.
  void DrawFace(QPainter& painter);

  ButtonMarks marks_;
  MarkCover* cover_ = nullptr;
};

}  // namespace qtview
