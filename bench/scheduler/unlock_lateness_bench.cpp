// SPDX-License-Identifier: GPL-3.0-or-later
// How late a lock-out ends: a worker waits 0.51 s by polling the clock, as a cell worker does,
// then posts its message; the lateness runs from the deadline to the message's delivery on the
// main thread, where the buttons are enabled again. Two baselines run first in the same process:
// a bare sleep to the same deadlines (how late this machine wakes a sleeping thread) and the
// previous 1 ms pump; then the program's pump.

#include <time.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "platform/toolkit/worker.h"

namespace {

constexpr double kLockOutMicroseconds = 510000.0;
constexpr int kLockOuts = 90;          // about 46 s in all
constexpr int kBaselineLockOuts = 40;  // about 20 s

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[i];
}

void Print(const char* what, const std::vector<double>& us) {
  std::printf("%-36s median %7.3f ms  p90 %7.3f ms  worst %7.3f ms\n", what,
              Quantile(us, 0.5) / 1000.0, Quantile(us, 0.9) / 1000.0,
              *std::max_element(us.begin(), us.end()) / 1000.0);
}

struct Lateness {
  std::vector<double> noticed, delivered;
  bench::Span span;
};

// `count` lock-outs in a row on the given scheduler, hinted as the program's cells are or not.
Lateness Measure(toolkit::Scheduler& scheduler, toolkit::Clock& clock, bool hinted, int count) {
  Lateness result;
  toolkit::Worker worker("Thread1", scheduler);
  double deadline = 0.0;
  worker.BindRun([&](toolkit::Worker& self) -> toolkit::Task {
    const double start = clock.Microseconds();
    deadline = start + kLockOutMicroseconds;
    while (clock.Microseconds() - start < kLockOutMicroseconds) {
      co_await (hinted ? toolkit::Yield::Until(start + kLockOutMicroseconds) : toolkit::Yield());
    }
    result.noticed.push_back(clock.Microseconds() - deadline);
    self.AddUserInterfaceUpdate({{"stopButton", true}});
    self.Stop();
  });
  worker.BindUserInterfaceUpdate([&](toolkit::Worker& self, const toolkit::Worker::Messages*) {
    result.delivered.push_back(clock.Microseconds() - deadline);
    if (static_cast<int>(result.delivered.size()) < count) {
      self.Start();
    } else {
      QApplication::quit();
    }
  });
  result.span = bench::Span();
  QTimer::singleShot(200, [&] { worker.Start(); });
  QApplication::exec();
  result.span.End();
  return result;
}

// A thread that sleeps until each deadline on CLOCK_MONOTONIC (the steady clock) and reads it.
std::vector<double> BareSleeps(int count) {
  toolkit::SteadyClock clock;
  std::vector<double> late;
  for (int i = 0; i < count; ++i) {
    const double deadline = clock.Microseconds() + kLockOutMicroseconds;
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadline / 1e6);
    at.tv_nsec = static_cast<long>((deadline - static_cast<double>(at.tv_sec) * 1e6) * 1e3);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    late.push_back(clock.Microseconds() - deadline);
  }
  return late;
}

void Report(const char* what, int count, const Lateness& l) {
  std::printf("%d lock-outs of %.2f s, %s on the steady clock (%.1f s, %.2f %% of a core, %.1f "
              "main-thread wake-ups/s)\n",
              count, kLockOutMicroseconds / 1e6, what, l.span.wall, l.span.PercentOfCore(),
              l.span.WakeUpsPerSecond());
  Print("deadline -> worker sees it", l.noticed);
  Print("deadline -> message delivered", l.delivered);
}

}  // namespace

int main(int argc, char** argv) {
  bench::OffscreenUnlessDisplay();
  QApplication qt(argc, argv);
  // The baselines first: the program's pump asks the kernel for short slices on this thread.
  const std::vector<double> floor = BareSleeps(kBaselineLockOuts);
  Lateness now, before;
  {
    bench::MillisecondPump previous;
    before = Measure(previous.scheduler, previous.clock, false, kBaselineLockOuts);
  }
  {
    bench::PumpedScheduler loop;
    now = Measure(loop.scheduler, loop.clock, true, kLockOuts);
  }
  Report("program's pump (hinted waits)", kLockOuts, now);
  std::printf("baselines in the same run:\n");
  Print("bare sleep to the deadline (floor)", floor);
  Report("previous design (1 ms pump)", kBaselineLockOuts, before);
  return 0;
}
