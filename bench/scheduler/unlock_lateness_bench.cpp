// How late a lock-out ends: a worker waits 0.51 s by polling the clock, as a cell worker does,
// then posts its message; the lateness runs from the deadline to the message's delivery on the
// main thread, where the buttons are enabled again. The program's pump runs first; the previous
// 1 ms pump follows in the same run as the baseline.

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "toolkit/worker.h"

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
  Lateness now, before;
  {
    bench::PumpedScheduler loop;
    now = Measure(loop.scheduler, loop.clock, true, kLockOuts);
  }
  {
    bench::MillisecondPump previous;
    before = Measure(previous.scheduler, previous.clock, false, kBaselineLockOuts);
  }
  Report("program's pump (hinted waits)", kLockOuts, now);
  std::printf("baseline in the same run:\n");
  Report("previous design (1 ms pump)", kBaselineLockOuts, before);
  return 0;
}
