// SPDX-License-Identifier: GPL-3.0-or-later
// How fast --render runs beside real time, on the piece's own sounds: the text version with
// cells played over it, and a busy minute without text. And what writing one log line costs
// the main thread, beside the same line made durable at once (fdatasync).
//
//   capture_render_bench BUILD_DIR   (the program's folder, with its sounds beside it)

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/press_log.h"
#include "capture/render.h"
#include "performance/cells.h"
#include "sound/sound_bank.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Load() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Cells once, then a repeat and its stop, as a busy performer would, each press when its
// button is free again; until `until` frames.
void Busy(capture::PressLog& log, int64_t from, int64_t until) {
  const auto& cells = performance::Cells();
  int64_t t = from;
  for (std::size_t i = 0; t < until; ++i) {
    const auto& once = cells[i % cells.size()];
    log.presses.push_back({t, "part" + std::to_string(once.number)});
    t += static_cast<int64_t>(once.lockOutMicroseconds * 44100 / 1e6) + 4410;
    const auto& loop = cells[(i * 5 + 3) % cells.size()];
    log.presses.push_back({t, "loop" + std::to_string(loop.number)});
    t += 66150;
    log.presses.push_back({t, "stop" + std::to_string(loop.number)});
    t += 8820;
  }
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void Render(const char* name, const capture::PressLog& log, const fs::path& program,
            const fs::path& out) {
  capture::RenderSettings settings;
  settings.executable = program;
  std::fprintf(stdout, "%s: load average %s\n", name, Load().c_str());
  const auto start = Clock::now();
  const int64_t frames = capture::RenderToFile(log, name, out, settings);
  const double wall = Seconds(Clock::now() - start);
  const double sound = static_cast<double>(frames) / 44100;
  std::fprintf(stdout, "%s: %.1f s of sound (real time) rendered in %.2f s: %.1f x real time\n",
               name, sound, wall, sound / wall);
  fs::remove(out);
}

void Percentiles(const char* name, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  std::fprintf(stdout, "%s: median %.1f us, p99 %.1f us, worst %.1f us\n", name, us[us.size() / 2],
               us[us.size() * 99 / 100], us.back());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = argc > 1 ? fs::path(argv[1]) : fs::path(".");
  const fs::path program = fs::absolute(build / "ostinova3");
  const std::string recordingFile = sound::NameOf(sound::Item::ostinova_3_with_text).fileName;
  SF_INFO info{};
  SNDFILE* recording = sf_open((build / "resources" / recordingFile).c_str(), SFM_READ, &info);
  if (recording == nullptr) {
    std::fprintf(stdout, "skipped: no sounds beside %s\n", program.c_str());
    return 0;
  }
  sf_close(recording);
  const fs::path scratch =
      fs::temp_directory_path() / ("ostinova-render-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch);

  capture::PressLog text;
  text.presses = {{0, "with_text"}, {0, "play"}};
  Busy(text, 88200, info.frames - 5 * 44100);
  text.end = info.frames + 4410;  // the run's pass after the recording has ended
  Render("text version", text, program, scratch / "text.wav");

  capture::PressLog busy;
  busy.presses = {{0, "without_text"}, {0, "play"}};
  Busy(busy, 22050, 60 * 44100);
  busy.presses.push_back({60 * 44100 + 44100, "stop"});
  busy.end = busy.presses.back().frame;
  Render("busy minute", busy, program, scratch / "busy.flac");

  // A log line as the take keeper writes it, beside the same line made durable at once.
  for (const bool durable : {false, true}) {
    const fs::path file = scratch / (durable ? "synced.log" : "plain.log");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<double> us;
    for (int i = 0; i < 400; ++i) {
      const std::string line = capture::LogPressLine(int64_t{i} * 44100, {"loop14"});
      const auto start = Clock::now();
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
      if (durable) ::fdatasync(fd);
      us.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    ::close(fd);
    Percentiles(durable ? "log line, write and fdatasync (baseline)" : "log line, write", us);
  }
  std::fprintf(stdout, "load average after: %s\n", Load().c_str());
  fs::remove_all(scratch);
  return 0;
}
