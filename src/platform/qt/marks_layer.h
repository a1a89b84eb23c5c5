// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The layer of marks over the control area: the beat and the text version's line, each a small
// opaque item that repaints only its own pixels that change. Nothing beneath an item (a button,
// the area) is repainted when it steps, and nothing of the layer is a control: Qt leaves it out
// of the accessibility tree.

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <utility>
#include <vector>

namespace qtview {

// Qt keeps a widget of this name out of the accessibility tree, as it does its own rubber bands:
// a mark is paint, not something a screen reader should walk through.
inline constexpr char kPaintOnly[] = "qt_rubberband";

// The performer's eye goes to the accent; the rest of a mark stays in the background.
QColor MarkAccent(const QWidget& widget);
QColor MarkQuiet(const QWidget& widget, int alpha);

// One mark of the layer: an opaque rectangle that paints the window's background and then its
// mark, so a step repaints that item alone. A new mark is one more MarkItem on the Stage.
class MarkItem : public QWidget {
 public:
  explicit MarkItem(QWidget& stage);

 protected:
  void paintEvent(QPaintEvent* event) final;
  // Paints the mark over the background already laid; `dirty` is what Qt asked for.
  virtual void Draw(QPainter& painter, const QRect& dirty) = 0;
};

// The pattern's place: one tick per bar, one dot per beat of the bar.
class BeatItem final : public MarkItem {
 public:
  using MarkItem::MarkItem;
  static int WidthFor(int bars, int beatsPerBar);
  void Shape(int bars, int beatsPerBar);
  // Repaints only the ticks and dots that differ; -1 hides the beat.
  void Show(int bar, int beat);
  int Bar() const { return bar_; }
  int Beat() const { return beat_; }

 protected:
  void Draw(QPainter& painter, const QRect& dirty) override;
  void changeEvent(QEvent* event) override;

 private:
  QRect Tick(int bar) const;
  QRect Dot(int beat) const;
  const QPixmap& DotLook(bool current);

  int bars_ = 24, beatsPerBar_ = 4;
  // A dot as it looks on the background, drawn once: each step then only copies two of them.
  QPixmap dots_[2];
  int bar_ = -1, beat_ = -1;
};

// How far the text version has come, a line under the grid.
class LineItem final : public MarkItem {
 public:
  using MarkItem::MarkItem;
  // Repaints only the columns that differ; -1 hides the line.
  void Show(double progress);
  double Progress() const { return progress_; }
  int Pixels(double progress) const;

 protected:
  void Draw(QPainter& painter, const QRect& dirty) override;

 private:
  double progress_ = -1;
};

// The layer itself: transparent and never painted, stacked above the control area and following
// it. It spans its items and no more, so a button beside them repaints alone, as it would
// without the layer. Without Q_OBJECT: nothing here is a control of its own.
class Stage final : public QWidget {
 public:
  // A sibling of `area`, stacked above it.
  explicit Stage(QWidget& area);
  // Puts an item of the layer at `place`, in the area's coordinates.
  void PlaceItem(MarkItem& item, const QRect& place);
  // Where the beat row and the progress line go, in the area's coordinates, and the beat's shape.
  void Place(const QRect& beatRow, const QRect& progressLine, int bars, int beatsPerBar);
  // Repaints only what differs; -1 hides a mark.
  void Show(int bar, int beat, double progress);
  int Bar() const { return beat_->Bar(); }
  int Beat() const { return beat_->Beat(); }
  double Progress() const { return line_->Progress(); }
  int ProgressPixels(double progress) const { return line_->Pixels(progress); }
  const QRect& BeatRow() const { return beatRow_; }
  const QRect& ProgressLine() const { return lineRect_; }
  const BeatItem& Beats() const { return *beat_; }
  const LineItem& Line() const { return *line_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fit();

  QWidget& area_;
  std::vector<std::pair<MarkItem*, QRect>> places_;
  BeatItem* beat_;
  LineItem* line_;
  QRect beatRow_, lineRect_;
};

}  // namespace qtview
