// SPDX-License-Identifier: GPL-3.0-or-later
#include "take_keeper.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "press_log.h"

namespace capture {

namespace {

bool Enabled(const toolkit::Window& window, std::string_view name) {
  const auto* control = dynamic_cast<const toolkit::VisibleControl*>(window.TryFind(name));
  return control != nullptr && control->Enabled();
}

bool Selected(const toolkit::Window& window, std::string_view name) {
  const auto* radio = dynamic_cast<const toolkit::RadioButton*>(window.TryFind(name));
  return radio != nullptr && radio->Value();
}

}  // namespace

TakeKeeper::TakeKeeper(audio::Engine& engine, toolkit::Window& window,
                       toolkit::Scheduler& scheduler, Options options)
    : engine_(engine),
      window_(window),
      scheduler_(scheduler),
      options_(std::move(options)),
      forcedAtStart_(engine.ForcedLandings()),
      forcedSeen_(forcedAtStart_) {
  if (!options_.now) options_.now = [] { return std::time(nullptr); };
  window_.AddObserver(this);
  scheduler_.SetPassObserver(this);
}

TakeKeeper::~TakeKeeper() {
  onPending_ = nullptr;
  scheduler_.SetPassObserver(nullptr);
  window_.RemoveObserver(this);
  if (open_) Close();
  if (fd_ >= 0) ::close(fd_);
}

void TakeKeeper::ReplayBegins() {
  replayNext_ = true;
}

void TakeKeeper::PerformerTookOver() {
  replayNext_ = false;
  landNextAt_.reset();  // a replay's, for a press the window refused
  if (!replay_) return;
  replay_ = false;
  if (!writing_) return;
  // The take so far, from its start press, becomes a file of its own.
  std::string held;
  held.swap(held_);
  if (CreateFile()) WriteLine(held);
}

void TakeKeeper::Pressing(const toolkit::Control& control) {
  if (!open_) {
    Open();
  } else if (awaitingPass_ && !inPass_ && running_ && !pending_.empty()) {
    // Pressed before the pass of the press before it: the render must run that pass after both.
    pending_.back().joined = true;
  }
  const std::string& name = control.Name();
  if (!running_) {
    if (name != "play") return;  // a choice of text made before the start goes with the start
    running_ = true;
    const std::string radio = Selected(window_, "without_text") ? "without_text" : "with_text";
    pending_.push_back({radio, true, -1, engine_.Frame()});
    pending_.push_back({name, false, -1, engine_.Frame()});
    return;
  }
  pending_.push_back({name, false, -1, engine_.Frame()});
}

void TakeKeeper::Pressed(const toolkit::Control&) {
  if (inPass_) return;  // the pass around this press closes the turn
  // A worker's first turn belongs with the press that started it.
  if (scheduler_.Next().now) {
    awaitingPass_ = true;
  } else {
    Close();
  }
}

void TakeKeeper::BeforePass() {
  if (!open_) Open();
  inPass_ = true;
}

void TakeKeeper::AfterPass() {
  inPass_ = false;
  awaitingPass_ = false;
  Close();
}

void TakeKeeper::Open() {
  Learn();
  engine_.OpenTurn();
  open_ = true;
}

void TakeKeeper::Close() {
  if (!open_) return;
  if (landNextAt_) {
    closedTurns_ = engine_.CloseTurn(*landNextAt_);
    landNextAt_.reset();
  } else {
    closedTurns_ = engine_.CloseTurn();
  }
  open_ = false;
  if (running_ && Stopped()) {
    running_ = false;
    pending_.push_back({"", false, -1, engine_.Frame()});
  }
  for (Event& event : pending_) {
    if (event.turn == 0) event.turn = closedTurns_;
  }
  if (!pending_.empty() && onPending_) onPending_();
}

bool TakeKeeper::Stopped() const {
  return Enabled(window_, "play") && !Enabled(window_, "stop");
}

void TakeKeeper::Learn() {
  if (pending_.empty()) return;
  if (const uint64_t forced = engine_.ForcedLandings(); forced != forcedSeen_) {
    forcedSeen_ = forced;
    // Rare (a handler held up for a tenth of a second); the take is kept all the same.
    if (!forcedReported_ && options_.notice) {
      forcedReported_ = true;
      options_.notice(
          "a press took so long to land that a render of this take may differ from what was heard");
    }
  }
  std::size_t known = 0;
  for (; known < pending_.size() && pending_[known].turn != 0; ++known) {
    Event& event = pending_[known];
    const int64_t frame = engine_.LandedAt(event.turn);
    if (frame < 0) break;  // nor has any turn after it
    event.frame = frame;
    if (!event.control.empty()) delays_.emplace_back(event.control, frame - event.pressed);
    landed_.push_back(std::move(event));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(known));
}

bool TakeKeeper::Poll() {
  if (!open_) Learn();
  std::vector<Event> landed;
  landed.swap(landed_);
  for (const Event& event : landed) Write(event);
  return !pending_.empty();
}

void TakeKeeper::Write(const Event& event) {
  if (event.begins) {
    if (writing_) EndTake();  // a take left without its end line
    startFrame_ = event.frame;
    if (started_) started_(event.frame);
    replay_ = replayNext_;
    replayNext_ = false;
    writing_ = true;
    held_.clear();
    turn_.clear();
    if (!replay_ && !CreateFile()) return;
    WriteLine(LogHeaderLine());
  }
  if (!writing_) return;
  if (event.control.empty()) {
    WriteLine(LogEndLine(event.frame - startFrame_));
    EndTake();
    return;
  }
  turn_.push_back(event.control);
  if (event.joined) return;
  WriteLine(LogPressLine(event.frame - startFrame_, turn_));
  turn_.clear();
}

bool TakeKeeper::CreateFile() {
  if (!options_.folder) {
    Report("no folder for them: neither XDG_DATA_HOME nor HOME is an absolute path");
    writing_ = false;
    return false;
  }
  try {
    const TakesFolder::Created created =
        TakesFolder(*options_.folder, options_.keep).Create(options_.now());
    fd_ = created.fd;
    lastFile_ = created.path;
  } catch (const std::exception& e) {
    Report(e.what());
    writing_ = false;
    return false;
  }
  return true;
}

void TakeKeeper::WriteLine(const std::string& line) {
  if (replay_) {
    held_ += line;
    return;
  }
  if (fd_ < 0) return;
  // One write per line, straight to the system: a killed program leaves every line written.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Report(lastFile_.string() + ": " + std::strerror(n < 0 ? errno : ENOSPC));
      // Half a line would make the whole log unreadable; without it, it reads as cut short.
      if (const off_t end = ::lseek(fd_, 0, SEEK_CUR); done > 0 && end >= 0) {
        if (::ftruncate(fd_, end - static_cast<off_t>(done)) != 0) {
          // Then the reader refuses the half line, naming it.
        }
      }
      ::close(fd_);
      fd_ = -1;
      writing_ = false;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void TakeKeeper::EndTake() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writing_ = false;
  replay_ = false;
  held_.clear();
}

void TakeKeeper::Report(const std::string& reason) {
  if (reported_) return;
  reported_ = true;
  if (options_.notice) options_.notice("cannot keep this performance: " + Printable(reason, 4096));
}

}  // namespace capture
