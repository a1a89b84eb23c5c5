// SPDX-License-Identifier: GPL-3.0-or-later
#include "marks.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/toolkit/window.h"

namespace qtview {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The performer's eye goes to the accent; the rest of the beat row stays in the background.
QColor Accent(const QWidget& widget) {
  return widget.palette().color(QPalette::Active, QPalette::Highlight);
}

QColor Quiet(const QWidget& widget, int alpha) {
  QColor c = widget.palette().color(QPalette::Active, QPalette::WindowText);
  c.setAlpha(alpha);
  return c;
}

bool Enabled(const toolkit::Window& window, const std::string& name) {
  const auto* c = dynamic_cast<const toolkit::VisibleControl*>(window.TryFind(name));
  return c != nullptr && c->Enabled();
}

const toolkit::Worker* WorkerNamed(const toolkit::Window& window, const std::string& name) {
  return dynamic_cast<const toolkit::Worker*>(window.TryFind(name));
}

void ReadLockOut(const toolkit::Window& window, const MarksGuide& guide, double now, Marks& m) {
  // Any cell's run unlocks every cell when it ends, so the lock lasts until the earliest
  // deadline among the runs alive; a run yet to begin has none and ends no sooner.
  const MarksGuide::Cell* by = nullptr;
  double start = kInfinity, deadline = kInfinity;
  for (const MarksGuide::Cell& cell : guide.cells) {
    const toolkit::Worker* w = WorkerNamed(window, cell.worker);
    if (w == nullptr || !w->IsRunning()) continue;
    const double hint = w->HintedWake();
    const double key = std::isfinite(hint) ? hint : kInfinity;
    if (by == nullptr || key < deadline) {
      by = &cell;
      deadline = key;
      start = w->RunStartedAt();
    }
  }
  if (by == nullptr) return;
  m.moving = true;
  m.origin = by->once;
  if (std::isfinite(start) && std::isfinite(deadline)) {
    m.lockOutLeft = FractionLeft(start, deadline, now);
    m.lockOutSeconds = std::max(0.0, deadline - now) / 1e6;
    m.lockOutLength = std::max(0.0, deadline - start) / 1e6;
  } else {
    m.lockOutLeft = 1;
  }
  for (const MarksGuide::Cell& cell : guide.cells) {
    if (!Enabled(window, cell.once)) m.locked.push_back(cell.once);
    if (!Enabled(window, cell.repeat)) m.locked.push_back(cell.repeat);
  }
}

void ReadText(const toolkit::Window& window, const MarksGuide& guide, Marks& m) {
  const toolkit::Worker* w = WorkerNamed(window, guide.textWorker);
  if (w == nullptr || !w->IsRunning()) return;
  m.moving = true;
  if (!guide.recording) return;
  const PlayHead head = guide.recording();
  if (!head.playing || head.frame < 0 || head.length <= 0) return;
  m.textProgress = std::clamp(static_cast<double>(head.frame) / head.length, 0.0, 1.0);
  m.textSeconds = static_cast<double>(head.length) / head.rate;
}

void ReadBeat(const MarksGuide& guide, Marks& m) {
  if (!guide.pattern) return;
  const PlayHead head = guide.pattern();
  if (!head.playing) return;
  m.moving = true;
  const int64_t beats = int64_t{guide.bars} * guide.beatsPerBar;
  if (head.frame < 0 || head.length <= 0 || beats <= 0) return;
  const int64_t at = head.frame % head.length;
  const int64_t beat = at * beats / head.length;
  m.bar = static_cast<int>(beat / guide.beatsPerBar);
  m.beat = static_cast<int>(beat % guide.beatsPerBar);
  // The first frame of the next beat, so the row steps exactly where the sound does.
  const int64_t next = ((beat + 1) * head.length + beats - 1) / beats;
  m.beatChangeIn = static_cast<double>(next - at) / head.rate;
}

}  // namespace

double FractionLeft(double start, double deadline, double now) {
  if (!(deadline > start)) return 0;
  return std::clamp((deadline - now) / (deadline - start), 0.0, 1.0);
}

Marks ReadMarks(const toolkit::Window& window, const MarksGuide& guide, double nowMicroseconds) {
  Marks m;
  ReadLockOut(window, guide, nowMicroseconds, m);
  for (const MarksGuide::Cell& cell : guide.cells) {
    if (Enabled(window, cell.stop)) m.sounding.push_back(cell.repeat);
  }
  ReadText(window, guide, m);
  ReadBeat(guide, m);
  return m;
}

int FillWidth(double fraction, int width) {
  if (fraction <= 0) return 0;
  return std::clamp(static_cast<int>(std::lround(fraction * width)), 0, width);
}

void MarkedButton::Show(const ButtonMarks& marks) {
  if (marks == marks_) return;
  const ButtonMarks old = marks_;
  marks_ = marks;
  if (old.fill < 0 || marks.fill < 0) look_ = QPixmap();
  const bool fillOnly = old.origin == marks.origin && old.sounding == marks.sounding &&
                        old.fill >= 0 && marks.fill >= 0;
  if (!fillOnly) {
    update();
    return;
  }
  const int a = FillWidth(old.fill, width()), b = FillWidth(marks.fill, width());
  if (a != b) update(std::min(a, b), 0, std::abs(a - b) + 1, height());
}

void MarkedButton::changeEvent(QEvent* event) {
  look_ = QPixmap();
  QPushButton::changeEvent(event);
}

void MarkedButton::resizeEvent(QResizeEvent* event) {
  look_ = QPixmap();
  QPushButton::resizeEvent(event);
}

void MarkedButton::paintEvent(QPaintEvent* event) {
  if (marks_.fill < 0 || isEnabled()) {
    QPushButton::paintEvent(event);
    if (marks_ == ButtonMarks{}) return;
    QPainter p(this);
    p.setClipRegion(event->region());
    PaintMarks(p);
    return;
  }
  // Disabled, it takes no hover, press or focus, so nothing but a change event alters its look.
  const qreal ratio = devicePixelRatioF();
  if (look_.isNull()) {
    look_ = QPixmap(size() * ratio);
    look_.setDevicePixelRatio(ratio);
    look_.fill(Qt::transparent);
    QPainter own(&look_);
    // What a painter on the widget itself starts with; the caption's size comes from here.
    own.setFont(font());
    own.setPen(palette().color(foregroundRole()));
    own.setBrush(palette().brush(backgroundRole()));
    QStyleOptionButton option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_PushButton, &option, &own, this);
  }
  QPainter p(this);
  p.setClipRegion(event->region());
  p.drawPixmap(0, 0, look_);
  PaintMarks(p);
}

void MarkedButton::PaintMarks(QPainter& p) {
  const QColor accent = Accent(*this);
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

void Stage::Place(const QRect& beatRow, const QRect& progressLine, int bars, int beatsPerBar) {
  beatRow_ = beatRow;
  line_ = progressLine;
  bars_ = std::max(1, bars);
  beatsPerBar_ = std::max(1, beatsPerBar);
  update();
}

int Stage::ProgressPixels(double progress) const {
  if (progress < 0) return -1;
  return static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * line_.width()));
}

void Stage::Show(int bar, int beat, double progress) {
  if (bar != bar_ || beat != beat_) {
    bar_ = bar;
    beat_ = beat;
    update(beatRow_);
  }
  const int a = ProgressPixels(progress_), b = ProgressPixels(progress);
  progress_ = progress;
  if (a == b) return;
  if (a < 0 || b < 0) {
    update(line_);
  } else {
    update(line_.left() + std::min(a, b), line_.top(), std::abs(a - b) + 1, line_.height());
  }
}

void Stage::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (bar_ < 0 && progress_ < 0) return;
  QPainter p(this);
  p.setClipRegion(event->region());
  const QColor accent = Accent(*this);
  if (progress_ >= 0 && event->rect().intersects(line_)) {
    // A faint track shows where the line will end; the solid part is how far the text has come.
    const int mid = line_.top() + line_.height() / 2;
    p.fillRect(line_.left(), mid, line_.width(), 1, Quiet(*this, 70));
    p.fillRect(line_.left(), line_.top(), ProgressPixels(progress_), line_.height(), accent);
  }
  if (bar_ >= 0 && event->rect().intersects(beatRow_)) {
    // One tick per bar, bar 1's always taller, the current bar's full height; then one dot per
    // beat of the bar, the current one filled. Shape and place tell it without colour.
    const int h = beatRow_.height(), bottom = beatRow_.bottom() + 1;
    const int step = 9, tick = 5;
    for (int i = 0; i < bars_; ++i) {
      const int x = beatRow_.left() + i * step;
      if (i == bar_) {
        p.fillRect(x, bottom - h, tick, h, accent);
      } else {
        const int th = i == 0 ? h * 2 / 3 : h / 3;
        p.fillRect(x, bottom - th, tick, th, Quiet(*this, 90));
      }
    }
    p.setRenderHint(QPainter::Antialiasing);
    const double y = beatRow_.top() + h / 2.0;
    for (int i = 0; i < beatsPerBar_; ++i) {
      const QPointF centre(beatRow_.left() + bars_ * step + 8 + i * 11 + 4, y);
      if (i == beat_) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(centre, 4.0, 4.0);
      } else {
        p.setPen(QPen(Quiet(*this, 110), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, 2.5, 2.5);
      }
    }
  }
}

}  // namespace qtview
