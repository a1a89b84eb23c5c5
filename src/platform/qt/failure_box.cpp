// SPDX-License-Identifier: GPL-3.0-or-later
#include "failure_box.h"

#include <QStringList>

namespace qtview {

namespace {
// Enough to see what went wrong without the box outgrowing the screen during a long run.
constexpr int kShownLines = 8;
}  // namespace

FailureBox::FailureBox(QWidget* parent) : parent_(parent) {}

FailureBox::~FailureBox() {
  delete box_.data();
}

void FailureBox::Add(const std::string& line) {
  ++count_;
  const QString text = QString::fromStdString(line);
  int times = 1;
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->line == text) {
      times += it->times;
      recent_.erase(it);
      break;
    }
  }
  recent_.append({text, times});
  while (recent_.size() > kShownLines) recent_.removeFirst();
  if (box_ == nullptr) {
    box_ = new QMessageBox(parent_);
    box_->setIcon(QMessageBox::Warning);
    box_->setWindowTitle(QStringLiteral("Ostinova 3"));
    box_->setTextFormat(Qt::PlainText);
    box_->setStandardButtons(QMessageBox::Close);
    box_->setWindowModality(Qt::NonModal);
    box_->setAttribute(Qt::WA_ShowWithoutActivating);
    box_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Closing the box forgets the lines shown; the count keeps running for the whole session.
    QObject::connect(box_, &QMessageBox::finished, [this] { recent_.clear(); });
  }
  Refresh();
  if (!box_->isVisible()) box_->show();
}

void FailureBox::Refresh() {
  const QString header =
      count_ == 1 ? QStringLiteral("A failure was reported; playing goes on.")
                  : QStringLiteral("%1 failures were reported; playing goes on.").arg(count_);
  box_->setText(header);
  QStringList lines;
  for (const Shown& shown : recent_) {
    lines.append(shown.times == 1 ? shown.line
                                  : QStringLiteral("%1 (%2 times)").arg(shown.line).arg(shown.times));
  }
  box_->setInformativeText(lines.join(QLatin1Char('\n')));
}

}  // namespace qtview
