#include "press_mailbox.h"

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
  for (const std::string& name : names) press_(name);
}

}  // namespace qtview
