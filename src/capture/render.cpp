// SPDX-License-Identifier: GPL-3.0-or-later
#include "render.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "app/program.h"
#include "performance/performance.h"
#include "platform/audio/engine.h"
#include "platform/toolkit/clock.h"
#include "platform/toolkit/platform.h"
#include "sound/engine_source.h"
#include "sound/sound_bank.h"

namespace capture {

namespace {

// The window with nothing to show: start-up runs as in the program, and a failure's report
// goes to the reporter's sink alone.
class HeadlessPlatform final : public toolkit::Platform {
 public:
  void UseSystemDarkAppearance() override {}
  void InitializeToolkit() override {}
  void AtLateStartup(std::function<void()> step) override { late_ = std::move(step); }
  void SetApplication(toolkit::Application&) override {}
  void ShowWindow(toolkit::Window&) override {}
  void ShowMessageBox(const std::string&) override {}
  int RunEventLoop() override {
    if (late_) late_();
    return 0;
  }
  void Quit(int) override {}

 private:
  std::function<void()> late_;
};

// How far the wall clock may have run ahead of the frames live: the device's buffer, the wait
// for a turn to land and a late timer, with room to spare. A lock-out further off was not over.
constexpr double kClockLeadMicroseconds = 100000;

bool IsRadio(const std::string& name) {
  return name == "with_text" || name == "without_text";
}

bool Enabled(const toolkit::Window& window, const std::string& name) {
  const auto* control = dynamic_cast<const toolkit::VisibleControl*>(window.TryFind(name));
  return control != nullptr && control->Enabled();
}

// The stopped state as the performer sees it: start can be pressed, stop cannot.
bool Stopped(const toolkit::Window& window) {
  return Enabled(window, "play") && !Enabled(window, "stop");
}

}  // namespace

int64_t RenderPerformance(const PressLog& log, const std::string& logName,
                          const RenderSettings& settings,
                          const std::function<void(const float*, int)>& sink) {
  auto fail = [&](int line, const std::string& reason) {
    return LogError(LogMessage(logName, line, reason));
  };
  auto lineOf = [&](std::size_t i) {
    return i < log.lines.size() ? log.lines[i] : static_cast<int>(i) + 2;
  };

  toolkit::VirtualClock clock;
  toolkit::FailureReporter reporter;
  if (settings.report) {
    reporter.SetErrorStream(
        [&settings](const std::string&, const std::string& line) { settings.report(line); });
  }
  toolkit::Scheduler scheduler(clock, reporter);
  audio::EngineOptions options;
  options.output = audio::EngineOptions::Output::Offline;
  // As live: the end of a play-once is news for a worker waiting on it.
  options.ended = [&scheduler] { scheduler.NoticeFromAnyThread(); };
  audio::Engine engine(options);
  sound::EngineSource source(engine, settings.executable);
  sound::SoundBank bank(source);
  performance::Performance performance(bank, clock);
  const app::HandlerTable handlers = performance.Handlers();
  HeadlessPlatform platform;
  app::Program program(platform, scheduler, reporter, handlers);
  program._EarlyStartup();
  program._LateStartup();
  app::Window1& window = program.DefaultWindow();

  const int block = std::max(1, settings.blockFrames);
  std::vector<float> buffer(static_cast<std::size_t>(block) * 2);
  int64_t rendered = 0;
  auto renderTo = [&](int64_t frame) {
    while (rendered < frame) {
      const int n = static_cast<int>(std::min<int64_t>(block, frame - rendered));
      engine.Render(buffer.data(), n);
      sink(buffer.data(), n);
      rendered += n;
    }
  };
  // The scheduler's clock runs with the frames, never backwards.
  auto clockTo = [&](int64_t frame) {
    clock.Set(
        std::max(clock.Microseconds(), static_cast<double>(frame) * 1e6 / engine.SampleRate()));
  };

  for (std::size_t i = 0; i < log.presses.size(); ++i) {
    const LoggedPress& press = log.presses[i];
    if (press.frame > kMaxRenderFrames)
      throw fail(lineOf(i), "the performance is longer than four hours");
    renderTo(press.frame);
    clockTo(press.frame);
    if (IsRadio(press.control)) {
      if (!window.Select(press.control)) {
        throw fail(lineOf(i),
                   press.control + " cannot be chosen at frame " + std::to_string(press.frame));
      }
      continue;
    }
    // Live, a lock-out ends by the wall clock, which may run a little ahead of the frames: let
    // the pending deadlines come first, as they did there.
    const double pressedAt = clock.Microseconds();
    for (int passes = 0; !Enabled(window, press.control) && passes < 64; ++passes) {
      const toolkit::Scheduler::Wait next = scheduler.Next();
      if (!next.now) {
        if (!std::isfinite(next.deadline) || next.deadline > pressedAt + kClockLeadMicroseconds)
          break;
        clock.Set(std::max(clock.Microseconds(), next.deadline));
      }
      scheduler.RunPass();
    }
    if (!window.Press(press.control)) {
      throw fail(lineOf(i), press.control + " cannot be pressed at frame " +
                                std::to_string(press.frame) + " (it is not enabled there)");
    }
    // The pass that follows a press belongs to it (a cell's first turn plays its sound there),
    // or to the last of the presses made before it.
    if (!press.joinedByNext && scheduler.Next().now) scheduler.RunPass();
  }

  if (log.end) {
    if (*log.end > kMaxRenderFrames)
      throw fail(log.endLine, "the performance is longer than four hours");
    renderTo(*log.end);
    clockTo(*log.end);
    // The text run's end: the pass that stops the pattern and brings the stopped state.
    for (int passes = 0; !Stopped(window) && passes < 4; ++passes) scheduler.RunPass();
    if (!Stopped(window)) {
      throw fail(log.endLine, "the performance does not end at frame " + std::to_string(*log.end));
    }
    auto sounding = [&] {
      for (std::size_t item = 0; item < sound::kItemCount; ++item) {
        const auto it = static_cast<sound::Item>(item);
        if (bank.Loaded(it) && bank.Access(it) && bank.Access(it).get()->IsPlaying()) return true;
      }
      return false;
    };
    // A cell played once sounds on past a stop, to its own end.
    while (sounding() && rendered < kMaxRenderFrames) renderTo(rendered + 256);
    renderTo(rendered + kRenderTailFrames);
  } else {
    renderTo(log.presses.back().frame + kCutShortFrames);
  }
  return rendered;
}

namespace {

// A sound file under a temporary name beside its destination, removed unless Commit renames it.
class PendingFile {
 public:
  explicit PendingFile(const std::filesystem::path& out) : out_(out) {
    const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : ".";
    const std::string name = out.filename().string();
    if (name.empty())
      throw RenderError("cannot write \"" + Printable(out.string(), 4096) + "\": not a file name");
    std::string pattern = (folder / ("." + name + ".XXXXXX")).string();
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw Failed(out.string());
    temporary_ = path.data();
    // mkstemp makes the file private; the result should be as any new file the user makes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    const bool flac =
        name.size() >= 5 && std::equal(name.end() - 5, name.end(), ".flac", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
      const std::string why = sf_strerror(nullptr);
      ::close(fd);
      Discard();
      throw RenderError("cannot write \"" + Printable(out.string(), 4096) + "\": " + why);
    }
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  }
  ~PendingFile() {
    if (file_ != nullptr) sf_close(file_);
    Discard();
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void Write(const float* frames, int count) {
    if (sf_writef_float(file_, frames, count) != count) {
      throw RenderError("cannot write \"" + Printable(out_.string(), 4096) +
                        "\": " + sf_strerror(file_));
    }
  }

  void Commit() {
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0)
      throw RenderError("cannot write \"" + Printable(out_.string(), 4096) +
                        "\": " + sf_error_number(closed));
    if (::rename(temporary_.c_str(), out_.c_str()) != 0) throw Failed(out_.string());
    temporary_.clear();
  }

 private:
  static RenderError Failed(const std::string& path) {
    return RenderError("cannot write \"" + Printable(path, 4096) + "\": " + std::strerror(errno));
  }
  void Discard() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
  }

  std::filesystem::path out_;
  std::string temporary_;
  SNDFILE* file_ = nullptr;
};

}  // namespace

int64_t RenderToFile(const PressLog& log, const std::string& logName,
                     const std::filesystem::path& out, const RenderSettings& settings) {
  PendingFile file(out);
  const int64_t frames = RenderPerformance(log, logName, settings,
                                           [&file](const float* f, int n) { file.Write(f, n); });
  file.Commit();
  return frames;
}

int RunRender(const std::filesystem::path& log, const std::filesystem::path& out,
              const RenderSettings& settings, std::ostream& err) {
  try {
    const PressLog parsed = ReadPressLog(log);
    RenderToFile(parsed, log.string(), out, settings);
    return 0;
  } catch (const LogError& e) {
    err << "ostinova3: " << e.what() << std::endl;
  } catch (const RenderError& e) {
    err << "ostinova3: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    err << "ostinova3: cannot render \"" << Printable(log.string(), 4096) << "\": " << e.what()
        << std::endl;
  }
  return 1;
}

}  // namespace capture
