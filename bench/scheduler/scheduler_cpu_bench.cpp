// What a polling wait costs: a worker that reads the clock once and yields once per turn for
// 2.55 s, driven by the Qt pump, next to a plain loop that polls the same clock for as long.

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "bench_support.h"
#include "toolkit/worker.h"

namespace {

constexpr double kWaitMicroseconds = 2550000.0;

void Print(const char* what, const bench::Span& span, const char* extra = "") {
  std::printf("%-34s wall %6.3f s  cpu %6.3f s  %6.2f %% of a core%s\n", what, span.wall, span.cpu,
              span.PercentOfCore(), extra);
}

}  // namespace

int main(int argc, char** argv) {
  bench::OffscreenUnlessDisplay();
  QApplication qt(argc, argv);
  bench::PumpedScheduler loop;
  toolkit::SteadyClock& clock = loop.clock;
  toolkit::Scheduler& scheduler = loop.scheduler;

  toolkit::Worker worker("Thread3", scheduler);
  long turns = 0;
  worker.BindRun([&](toolkit::Worker& self) -> toolkit::Task {
    const double start = clock.Microseconds();
    while (clock.Microseconds() - start < kWaitMicroseconds) {
      ++turns;
      co_await toolkit::Yield{};
    }
    self.AddUserInterfaceUpdate({{"stopButton", true}});
    self.Stop();
  });
  worker.BindUserInterfaceUpdate(
      [](toolkit::Worker&, const toolkit::Worker::Messages*) { QApplication::quit(); });

  // Let the event loop settle (platform plugin, fonts) before anything is measured.
  QTimer::singleShot(200, [] { QApplication::quit(); });
  QApplication::exec();

  std::printf("polling wait of %.2f s on the steady clock\n", kWaitMicroseconds / 1e6);

  bench::Span idle;
  QTimer::singleShot(static_cast<int>(kWaitMicroseconds / 1000), Qt::PreciseTimer,
                     [] { QApplication::quit(); });
  QApplication::exec();
  idle.End();
  Print("event loop, no worker alive", idle);

  bench::Span pumped;
  const auto passes0 = loop.pump.Passes();
  QTimer::singleShot(0, [&] { worker.Start(); });
  QApplication::exec();
  pumped.End();
  char extra[96];
  std::snprintf(extra, sizeof extra, "  (%ld turns, %.0f passes/s)", turns,
                static_cast<double>(loop.pump.Passes() - passes0) / pumped.wall);
  Print("worker polling, Qt pump", pumped, extra);

  bench::Span busy;
  long polls = 0;
  const double start = clock.Microseconds();
  while (clock.Microseconds() - start < kWaitMicroseconds) ++polls;
  busy.End();
  std::snprintf(extra, sizeof extra, "  (%ld polls)", polls);
  Print("busy-polling loop", busy, extra);
  return 0;
}
