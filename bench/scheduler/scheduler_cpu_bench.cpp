// SPDX-License-Identifier: GPL-3.0-or-later
// What a wait costs the main thread: a worker that reads the clock once and yields once per turn
// for 2.55 s (as a cell worker waits out a lock-out), on the program's pump and, as baselines in
// the same run, on the previous 1 ms pump, with no worker at all, and as a plain loop that polls
// the clock; then a worker that waits on an event, as the text run waits for the recording.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_support.h"
#include "platform/toolkit/worker.h"

namespace {

constexpr double kWaitMicroseconds = 2550000.0;

void Print(const char* what, const bench::Span& span, const char* extra = "") {
  std::printf("%-36s wall %6.3f s  cpu %6.3f s  %6.2f %% of a core  %7.1f main-thread wake-ups/s%s\n",
              what, span.wall, span.cpu, span.PercentOfCore(), span.WakeUpsPerSecond(), extra);
}

// A cell's wait, with or without its hint.
toolkit::Task CellWait(toolkit::Worker& self, toolkit::Clock& clock, bool hinted, long& turns) {
  const double start = clock.Microseconds();
  while (clock.Microseconds() - start < kWaitMicroseconds) {
    ++turns;
    co_await (hinted ? toolkit::Yield::Until(start + kWaitMicroseconds) : toolkit::Yield());
  }
  self.AddUserInterfaceUpdate({{"stopButton", true}});
  self.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  bench::OffscreenUnlessDisplay();
  QApplication qt(argc, argv);
  bench::PumpedScheduler loop;
  bench::MillisecondPump previous;
  const auto quit = [](toolkit::Worker&, const toolkit::Worker::Messages*) { QApplication::quit(); };

  long turns = 0;
  toolkit::Worker hinted("Thread7", loop.scheduler);
  hinted.BindRun([&](toolkit::Worker& self) { return CellWait(self, loop.clock, true, turns); });
  hinted.BindUserInterfaceUpdate(quit);
  long previousTurns = 0;
  toolkit::Worker polled("Thread7", previous.scheduler);
  polled.BindRun([&](toolkit::Worker& self) { return CellWait(self, previous.clock, false, previousTurns); });
  polled.BindUserInterfaceUpdate(quit);
  bool recordingEnded = false;
  long textTurns = 0;
  toolkit::Worker text("Thread15", loop.scheduler);
  text.BindRun([&](toolkit::Worker& self) -> toolkit::Task {
    while (!recordingEnded) {
      ++textTurns;
      co_await toolkit::Yield::UntilEvent();
    }
    self.AddUserInterfaceUpdate({{"stopButton", true}});
  });
  text.BindUserInterfaceUpdate(quit);

  // Let the event loop settle (platform plugin, fonts) before anything is measured.
  QTimer::singleShot(200, [] { QApplication::quit(); });
  QApplication::exec();

  std::printf("a wait of %.2f s on the steady clock\n", kWaitMicroseconds / 1e6);

  bench::Span idle;
  QTimer::singleShot(static_cast<int>(kWaitMicroseconds / 1000), Qt::PreciseTimer,
                     [] { QApplication::quit(); });
  QApplication::exec();
  idle.End();
  Print("event loop, no worker alive", idle);

  // Runs one wait from the event loop and prints its cost beside the idle loop's.
  char extra[160];
  const auto measure = [&](const char* what, const std::function<void()>& begin,
                           const std::function<std::string(double wall)>& counts) {
    bench::Span span;
    QTimer::singleShot(0, begin);
    QApplication::exec();
    span.End();
    std::snprintf(extra, sizeof extra, "  (%s; %+.2f %% of a core beyond the idle loop)",
                  counts(span.wall).c_str(), span.PercentOfCore() - idle.PercentOfCore());
    Print(what, span, extra);
  };
  const auto turnsAndPasses = [&](const long& counted, unsigned long long passesBefore) {
    return [&counted, passesBefore, &loop](double) {
      return std::to_string(counted) + " turns, " +
             std::to_string(loop.pump.Passes() - passesBefore) + " passes";
    };
  };

  measure("hinted wait, program's pump", [&] { hinted.Start(); },
          turnsAndPasses(turns, loop.pump.Passes()));
  measure("previous design, 1 ms pump", [&] { polled.Start(); }, [&](double wall) {
    char perSecond[32];
    std::snprintf(perSecond, sizeof perSecond, "%.0f passes/s",
                  static_cast<double>(previous.passes) / wall);
    return std::to_string(previousTurns) + " turns, " + perSecond;
  });
  // The recording's end arrives as the audio thread would hand it over.
  measure("waiting on an event, heartbeat only",
          [&] {
            text.Start();
            QTimer::singleShot(static_cast<int>(kWaitMicroseconds / 1000), Qt::PreciseTimer, [&] {
              recordingEnded = true;
              loop.scheduler.NoticeFromAnyThread();
            });
          },
          turnsAndPasses(textTurns, loop.pump.Passes()));

  bench::Span busy;
  long polls = 0;
  const double start = loop.clock.Microseconds();
  while (loop.clock.Microseconds() - start < kWaitMicroseconds) ++polls;
  busy.End();
  std::snprintf(extra, sizeof extra, "  (%ld polls)", polls);
  Print("busy-polling loop", busy, extra);
  return 0;
}
