// How late a lock-out ends: a worker waits 0.51 s by polling the clock, as a cell worker does,
// then posts its message; the lateness runs from the deadline to the message's delivery on the
// main thread, where the buttons are enabled again.

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "toolkit/worker.h"

namespace {

constexpr double kLockOutMicroseconds = 510000.0;
constexpr int kLockOuts = 90;  // about 46 s in all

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

}  // namespace

int main(int argc, char** argv) {
  bench::OffscreenUnlessDisplay();
  QApplication qt(argc, argv);
  bench::PumpedScheduler loop;
  toolkit::SteadyClock& clock = loop.clock;
  toolkit::Scheduler& scheduler = loop.scheduler;

  toolkit::Worker worker("Thread1", scheduler);
  double deadline = 0.0;
  std::vector<double> noticed, delivered;
  worker.BindRun([&](toolkit::Worker& self) -> toolkit::Task {
    const double start = clock.Microseconds();
    deadline = start + kLockOutMicroseconds;
    while (clock.Microseconds() - start < kLockOutMicroseconds) co_await toolkit::Yield{};
    noticed.push_back(clock.Microseconds() - deadline);
    self.AddUserInterfaceUpdate({{"stopButton", true}});
    self.Stop();
  });
  worker.BindUserInterfaceUpdate([&](toolkit::Worker& self, const toolkit::Worker::Messages*) {
    delivered.push_back(clock.Microseconds() - deadline);
    if (static_cast<int>(delivered.size()) < kLockOuts) {
      self.Start();
    } else {
      QApplication::quit();
    }
  });

  bench::Span span;
  QTimer::singleShot(200, [&] { worker.Start(); });
  QApplication::exec();
  span.End();

  std::printf("%d lock-outs of %.2f s, Qt pump on the steady clock (%.1f s, %.2f %% of a core)\n",
              kLockOuts, kLockOutMicroseconds / 1e6, span.wall, span.PercentOfCore());
  Print("deadline -> worker sees it", noticed);
  Print("deadline -> message delivered", delivered);
  return 0;
}
