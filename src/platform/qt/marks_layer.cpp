// SPDX-License-Identifier: GPL-3.0-or-later
#include "marks_layer.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>

namespace qtview {

namespace {

constexpr int kTickStep = 9, kTickWidth = 5;
constexpr int kDotsGap = 8, kDotStep = 11, kDotRadius = 4;

}  // namespace

QColor MarkAccent(const QWidget& widget) {
  return widget.palette().color(QPalette::Active, QPalette::Highlight);
}

QColor MarkQuiet(const QWidget& widget, int alpha) {
  QColor c = widget.palette().color(QPalette::Active, QPalette::WindowText);
  c.setAlpha(alpha);
  return c;
}

MarkItem::MarkItem(QWidget& stage) : QWidget(&stage) {
  // It paints every pixel it owns, so Qt paints nothing beneath it when it steps.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MarkItem::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // The window's own background, as the area shows it where no control sits.
  p.fillRect(event->rect(), palette().brush(QPalette::Active, QPalette::Window));
  Draw(p, event->rect());
}

int BeatItem::WidthFor(int bars, int beatsPerBar) {
  return bars * kTickStep + kDotsGap + beatsPerBar * kDotStep + 6;
}

void BeatItem::Shape(int bars, int beatsPerBar) {
  bars_ = std::max(1, bars);
  beatsPerBar_ = std::max(1, beatsPerBar);
  update();
}

QRect BeatItem::Tick(int bar) const {
  return QRect(bar * kTickStep, 0, kTickWidth, height());
}

QRect BeatItem::Dot(int beat) const {
  const int centre = bars_ * kTickStep + kDotsGap + beat * kDotStep + kDotRadius;
  return QRect(centre - kDotRadius - 1, 0, 2 * kDotRadius + 3, height());
}

void BeatItem::Show(int bar, int beat) {
  if (bar == bar_ && beat == beat_) return;
  const int oldBar = bar_, oldBeat = beat_;
  bar_ = bar;
  beat_ = beat;
  if (oldBar < 0 || bar < 0) {
    // The row appears or goes whole.
    update();
    return;
  }
  // One rectangle for the two dots side by side, which is one small picture to send.
  QRegion changed;
  if (oldBeat != beat) changed += Dot(oldBeat) | Dot(beat);
  // The current bar's tick stands full height and the one before goes back down.
  if (oldBar != bar) changed += QRegion(Tick(oldBar)) + Tick(bar);
  // Painted at once, with whatever else waits: the step takes one turn of the event loop.
  repaint(changed);
}

void BeatItem::Draw(QPainter& p, const QRect& dirty) {
  if (bar_ < 0) return;
  // One tick per bar, bar 1's always taller, the current bar's full height; then one dot per
  // beat of the bar, the current one filled. Shape and place tell it without colour.
  const QColor accent = MarkAccent(*this), tick = MarkQuiet(*this, 90);
  const int h = height();
  for (int i = 0; i < bars_; ++i) {
    const QRect whole = Tick(i);
    if (!whole.intersects(dirty)) continue;
    if (i == bar_) {
      p.fillRect(whole, accent);
    } else {
      const int th = i == 0 ? h * 2 / 3 : h / 3;
      p.fillRect(whole.left(), h - th, kTickWidth, th, tick);
    }
  }
  for (int i = 0; i < beatsPerBar_; ++i) {
    const QRect dot = Dot(i);
    if (dot.intersects(dirty)) p.drawPixmap(dot.topLeft(), DotLook(i == beat_));
  }
}

const QPixmap& BeatItem::DotLook(bool current) {
  QPixmap& look = dots_[current ? 1 : 0];
  const qreal ratio = devicePixelRatioF();
  const QSize size = Dot(0).size();
  if (!look.isNull() && look.size() == size * ratio) return look;
  look = QPixmap(size * ratio);
  look.setDevicePixelRatio(ratio);
  look.fill(palette().color(QPalette::Active, QPalette::Window));
  QPainter p(&look);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(kDotRadius + 1, size.height() / 2.0);
  if (current) {
    p.setPen(Qt::NoPen);
    p.setBrush(MarkAccent(*this));
    p.drawEllipse(centre, kDotRadius, kDotRadius);
  } else {
    p.setPen(QPen(MarkQuiet(*this, 110), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 2.5, 2.5);
  }
  return look;
}

void BeatItem::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    dots_[0] = dots_[1] = QPixmap();
  }
  MarkItem::changeEvent(event);
}

int LineItem::Pixels(double progress) const {
  if (progress < 0) return -1;
  return static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * width()));
}

void LineItem::Show(double progress) {
  const int a = Pixels(progress_), b = Pixels(progress);
  progress_ = progress;
  if (a == b) return;
  if (a < 0 || b < 0) {
    update();
  } else {
    update(std::min(a, b), 0, std::abs(a - b), height());
  }
}

void LineItem::Draw(QPainter& p, const QRect&) {
  if (progress_ < 0) return;
  // A faint track shows where the line will end; the solid part is how far the text has come.
  p.fillRect(0, height() / 2, width(), 1, MarkQuiet(*this, 70));
  p.fillRect(0, 0, Pixels(progress_), height(), MarkAccent(*this));
}

Stage::Stage(QWidget& area)
    : QWidget(area.parentWidget()),
      area_(area),
      beat_(new BeatItem(*this)),
      line_(new LineItem(*this)) {
  setObjectName(QString::fromLatin1(kPaintOnly));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  Fit();
  area.installEventFilter(this);
  raise();
}

bool Stage::eventFilter(QObject* watched, QEvent* event) {
  // The marks are placed in the area's coordinates, so the layer keeps its place on the area.
  if (watched == &area_ && event->type() == QEvent::Move) Fit();
  return QWidget::eventFilter(watched, event);
}

void Stage::PlaceItem(MarkItem& item, const QRect& place) {
  auto it = std::find_if(places_.begin(), places_.end(),
                         [&item](const auto& placed) { return placed.first == &item; });
  if (it == places_.end()) {
    places_.emplace_back(&item, place);
  } else {
    it->second = place;
  }
  Fit();
}

void Stage::Fit() {
  QRect span;
  for (const auto& [item, place] : places_) span |= place;
  setGeometry(span.translated(area_.geometry().topLeft()));
  for (const auto& [item, place] : places_) item->setGeometry(place.translated(-span.topLeft()));
}

void Stage::Place(const QRect& beatRow, const QRect& progressLine, int bars, int beatsPerBar) {
  beatRow_ = beatRow;
  lineRect_ = progressLine;
  PlaceItem(*beat_, beatRow);
  beat_->Shape(bars, beatsPerBar);
  PlaceItem(*line_, progressLine);
  line_->update();
}

void Stage::Show(int bar, int beat, double progress) {
  beat_->Show(bar, beat);
  line_->Show(progress);
}

}  // namespace qtview
