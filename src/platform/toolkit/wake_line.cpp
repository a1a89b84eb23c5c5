// SPDX-License-Identifier: GPL-3.0-or-later
#include "wake_line.h"

#if defined(__linux__)
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#elif __has_include(<unistd.h>)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace toolkit {

#if defined(__linux__)

WakeLine::WakeLine() {
  read_ = write_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

WakeLine::~WakeLine() {
  if (read_ >= 0) close(read_);
}

void WakeLine::Signal() const noexcept {
  const std::uint64_t one = 1;
  // A failed write means the counter is full, so the line is readable already.
  if (write_ >= 0 && write(write_, &one, sizeof one) < 0) return;
}

void WakeLine::Drain() const noexcept {
  std::uint64_t count = 0;
  if (read_ >= 0 && read(read_, &count, sizeof count) < 0) return;
}

#elif __has_include(<unistd.h>)

WakeLine::WakeLine() {
  int ends[2];
  if (pipe(ends) != 0) return;
  for (int fd : ends) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  read_ = ends[0];
  write_ = ends[1];
}

WakeLine::~WakeLine() {
  if (read_ >= 0) close(read_);
  if (write_ >= 0) close(write_);
}

void WakeLine::Signal() const noexcept {
  const char one = 1;
  // A failed write means the pipe is full, so the line is readable already.
  if (write_ >= 0 && write(write_, &one, 1) < 0) return;
}

void WakeLine::Drain() const noexcept {
  char buffer[64];
  if (read_ < 0) return;
  while (read(read_, buffer, sizeof buffer) > 0) {
  }
}

#else

WakeLine::WakeLine() = default;
WakeLine::~WakeLine() = default;
void WakeLine::Signal() const noexcept {}
void WakeLine::Drain() const noexcept {}

#endif

}  // namespace toolkit
