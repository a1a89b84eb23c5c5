// SPDX-License-Identifier: GPL-3.0-or-later
#include "link_count.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>

#include "marks_layer.h"
#include "window_view.h"

namespace qtview {

namespace {

// The control area the start button lies on, or the marks' layer where there is none.
QWidget* AreaOf(WindowView& view, const std::string& start) {
  if (QAbstractButton* button = view.Widget(start); button && button->parentWidget()) {
    return button->parentWidget();
  }
  return &view.TheStage();
}

}  // namespace

LinkCount::LinkCount(WindowView& view, const std::string& describe, QString description)
    : QWidget(AreaOf(view, describe)), view_(view), describe_(describe) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // Paint, as the marks are: kept out of the accessibility tree as they are.
  setObjectName(QString::fromLatin1(kPaintOnly));
  // The wider of the gaps beside start on its row: between the beat and start, or between
  // start and the next control. It lies on the control area itself, beside the marks' layer,
  // which spans its own items only.
  const QRect beat = view.TheStage().BeatRow();
  const QAbstractButton* start = view.Widget(describe_);
  QRect row = start != nullptr ? start->geometry() : beat;
  int leftGap = beat.isValid() ? beat.right() + 1 : row.left();
  int rightGap = parentWidget()->width();
  for (const QAbstractButton* other : parentWidget()->findChildren<QAbstractButton*>()) {
    const QRect g = other->geometry();
    if (other == start || g.bottom() < row.top() || g.top() > row.bottom()) continue;
    if (g.left() > row.right()) rightGap = std::min(rightGap, g.left());
    if (g.right() < row.left()) leftGap = std::max(leftGap, g.right() + 1);
  }
  const QRect left(leftGap + 6, row.top(), row.left() - leftGap - 12, row.height());
  const QRect right(row.right() + 7, row.top(), rightGap - row.right() - 13, row.height());
  setGeometry(left.width() >= right.width() ? left : right);
  Show(0, description);
  raise();
  show();
}

QString LinkCount::Text() const {
  return others_ == 0 ? QStringLiteral("Link") : QStringLiteral("Link +%1").arg(others_);
}

void LinkCount::Show(std::size_t others, const QString& description) {
  if (QAbstractButton* start = view_.Widget(describe_);
      start != nullptr && start->accessibleDescription() != description) {
    start->setAccessibleDescription(description);
  }
  if (others == others_) return;
  others_ = others;
  update();
}

void LinkCount::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QFont font = painter.font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  painter.setFont(font);
  painter.setPen(palette().color(others_ > 0 ? QPalette::WindowText : QPalette::PlaceholderText));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, Text());
}

void PostToMain(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

}  // namespace qtview
