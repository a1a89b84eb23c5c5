// SPDX-License-Identifier: GPL-3.0-or-later
#include "marked_button.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <algorithm>
#include <cstdlib>

#include "marks_layer.h"

namespace qtview {

MarkCover::MarkCover(MarkedButton& button) : QWidget(&button), button_(button) {
  setObjectName(QString::fromLatin1(kPaintOnly));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // Shown with the button and never hidden: a cover that came and went would be news to a
  // screen reader each time.
  setGeometry(button.rect());
}

void MarkCover::Settle() {
  const bool marked = !(marks_ == ButtonMarks{});
  if (!marked) look_ = QPixmap();
  // An enabled button keeps its own hover, press and focus looks: the marks then lie over it.
  const bool opaque = marked && !button_.isEnabled();
  if (testAttribute(Qt::WA_OpaquePaintEvent) != opaque)
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

void MarkCover::Restyle() {
  look_ = QPixmap();
  setGeometry(button_.rect());
  Settle();
  if (!(marks_ == ButtonMarks{})) update();
}

void MarkCover::Show(const ButtonMarks& from, const ButtonMarks& to) {
  marks_ = to;
  Settle();
  const bool fillOnly =
      from.origin == to.origin && from.sounding == to.sounding && from.fill >= 0 && to.fill >= 0;
  if (!fillOnly) {
    update();
    return;
  }
  const int a = FillWidth(from.fill, width()), b = FillWidth(to.fill, width());
  if (a != b) update(std::min(a, b), 0, std::abs(a - b), height());
}

void MarkCover::paintEvent(QPaintEvent*) {
  if (marks_ == ButtonMarks{}) return;
  QPainter p(this);
  if (testAttribute(Qt::WA_OpaquePaintEvent)) {
    // A disabled button takes no hover, press or focus, so nothing but a change event alters
    // its look: drawn once, then each step of the drain only copies it.
    if (look_.isNull()) {
      const qreal ratio = devicePixelRatioF();
      look_ = QPixmap(size() * ratio);
      look_.setDevicePixelRatio(ratio);
      // What shows round the face's corners: the window beneath the button.
      look_.fill(palette().color(QPalette::Active, QPalette::Window));
      QPainter own(&look_);
      button_.DrawFace(own);
    }
    p.drawPixmap(0, 0, look_);
  }
  PaintMarks(p);
}

void MarkCover::PaintMarks(QPainter& p) {
  const QColor accent = MarkAccent(*this);
  if (marks_.fill >= 0) {
    // A wash to catch the eye, and a solid bar whose length alone tells the time left.
    const int w = FillWidth(marks_.fill, width());
    QColor wash = accent;
    wash.setAlpha(70);
    p.fillRect(0, 0, w, height(), wash);
    p.fillRect(0, height() - 3, w, 3, accent);
  }
  if (marks_.origin || marks_.sounding) {
    // A frame and a play sign: this cell sounds. The sign reads without any colour.
    const int w = width(), h = height();
    for (const QRect& edge :
         {QRect(0, 0, w, 2), QRect(0, h - 2, w, 2), QRect(0, 0, 2, h), QRect(w - 2, 0, 2, h)}) {
      p.fillRect(edge, accent);
    }
    p.setRenderHint(QPainter::Antialiasing);
    const double mid = h / 2.0;
    const QPointF sign[] = {{4.0, mid - 4.0}, {4.0, mid + 4.0}, {10.0, mid}};
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Active, QPalette::ButtonText));
    p.drawPolygon(sign, 3);
  }
}

MarkCover& MarkedButton::Cover() {
  if (cover_ == nullptr) {
    cover_ = new MarkCover(*this);
    cover_->setVisible(true);
  }
  return *cover_;
}

void MarkedButton::Show(const ButtonMarks& marks) {
  if (marks == marks_) return;
  const ButtonMarks old = marks_;
  marks_ = marks;
  Cover().Show(old, marks);
}

void MarkedButton::DrawFace(QPainter& painter) {
  // What a painter on the widget itself starts with; the caption's size comes from here.
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  painter.setBrush(palette().brush(backgroundRole()));
  QStyleOptionButton option;
  initStyleOption(&option);
  style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
}

void MarkedButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (cover_ == nullptr) return;
  switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      cover_->Restyle();
      break;
    default:
      break;
  }
}

void MarkedButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  if (cover_ != nullptr) cover_->Restyle();
}

}  // namespace qtview
