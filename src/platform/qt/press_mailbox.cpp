// SPDX-License-Identifier: GPL-3.0-or-later
#include "press_mailbox.h"

#include <QApplication>
#include <utility>

namespace qtview {

PressMailbox::PressMailbox(std::function<void(const std::string&)> press)
    : press_(std::move(press)) {}

PressMailbox::~PressMailbox() {
  Close();
}

void PressMailbox::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

void PressMailbox::Close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  pending_.clear();
}

void PressMailbox::Post(std::string name) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  pending_.push_back(std::move(name));
  // One queued delivery carries everything posted before it runs.
  if (queued_) return;
  queued_ = true;
  QMetaObject::invokeMethod(
      &context_, [this] { Deliver(); }, Qt::QueuedConnection);
}

void PressMailbox::Deliver() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    queued_ = false;
    names.swap(pending_);
  }
  // A modal box (the About box) takes the keys from the instrument; it takes the notes as well,
  // and those that came while it was open are gone, not played when it closes.
  if (QApplication::activeModalWidget() != nullptr) return;
  for (const std::string& name : names) press_(name);
}

}  // namespace qtview
