// SPDX-License-Identifier: GPL-3.0-or-later
#include "take_log.h"

#include "capture/press_log.h"

namespace web {

namespace {

// A missing name, or a control that is not visible, counts as disabled.
bool Enabled(const toolkit::Window& window, std::string_view name) {
  const auto* control = dynamic_cast<const toolkit::VisibleControl*>(window.TryFind(name));
  return control != nullptr && control->Enabled();
}

bool Selected(const toolkit::Window& window, std::string_view name) {
  const auto* radio = dynamic_cast<const toolkit::RadioButton*>(window.TryFind(name));
  return radio != nullptr && radio->Value();
}

}  // namespace

std::string TakeName(std::time_t start) {
  std::tm local{};
  // The take's file name follows local time, as year-month-day_hour-minute-second, then ".log".
  localtime_r(&start, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(stamp) + ".log";
}

TakeLog::TakeLog(CommandPath& path, toolkit::Window& window, toolkit::Scheduler& scheduler,
                 Save save, std::function<std::time_t()> now)
    : path_(path),
      window_(window),
      scheduler_(scheduler),
      save_(std::move(save)),
      now_(now ? std::move(now) : [] { return std::time(nullptr); }) {
  window_.AddObserver(this);
  scheduler_.SetPassObserver(this);
}

TakeLog::~TakeLog() {
  scheduler_.SetPassObserver(nullptr);
  window_.RemoveObserver(this);
  if (open_) Close();
}

void TakeLog::Pressing(const toolkit::Control& control) {
  if (!open_) {
    Open();
  } else if (awaitingPass_ && !inPass_ && running_ && !pending_.empty()) {
    pending_.back().joined = true;
  }
  const std::string& name = control.Name();
  if (!running_) {
    // Before the start, only "play" is logged; it is preceded by a beginning event holding the
    // selected text choice.
    if (name != "play") return;  // a choice of text made before the start goes with the start
    running_ = true;
    const std::string radio = Selected(window_, "without_text") ? "without_text" : "with_text";
    pending_.push_back({radio, true});
  }
  pending_.push_back({name});
}

void TakeLog::Pressed(const toolkit::Control&) {
  if (inPass_) return;
  // A worker's first turn belongs with the press that started it.
  if (scheduler_.Next().now) {
    awaitingPass_ = true;
  } else {
    Close();
  }
}

void TakeLog::BeforePass() {
  if (!open_) Open();
  inPass_ = true;
}

void TakeLog::AfterPass() {
  inPass_ = false;
  awaitingPass_ = false;
  // Runs after a pass that threw as well, so the turn still closes.
  Close();
}

void TakeLog::Open() {
  path_.OpenTurn();
  open_ = true;
}

void TakeLog::Close() {
  if (!open_) return;
  const uint64_t turn = path_.CloseTurn();
  open_ = false;
  // Play enabled with stop disabled means the run ended. An event with an empty control name then
  // marks the end of the take.
  if (running_ && Stopped()) {
    running_ = false;
    pending_.push_back({""});
  }
  for (Event& event : pending_) {
    // Events still unnumbered take this turn's number; events numbered by an earlier turn keep
    // theirs.
    if (event.turn == 0) event.turn = turn;
  }
}

bool TakeLog::Stopped() const {
  return Enabled(window_, "play") && !Enabled(window_, "stop");
}

void TakeLog::Poll() {
  // The worklet tells every landing in order, so a turn not told of by its own number landed
  // together with the newer one it tells.
  const CommandPath::Landing landing = path_.LastLanding();
  std::size_t done = 0;
  // Events are written in order, stopping at the first one whose turn is unnumbered or has not
  // landed. Each written event takes the latest landing's frame.
  while (done < pending_.size() && pending_[done].turn != 0 &&
         pending_[done].turn <= landing.turn) {
    pending_[done].frame = landing.frame;
    Write(pending_[done]);
    ++done;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

void TakeLog::Write(const Event& event) {
  std::string line;
  // A beginning event resets the take: its start frame, a fresh name from the clock and a new
  // header line.
  if (event.begins) {
    startFrame_ = event.frame;
    writing_ = true;
    turn_.clear();
    name_ = TakeName(now_());
    text_ = capture::LogHeaderLine();
  }
  if (!writing_) return;
  if (event.control.empty()) {
    text_ += capture::LogEndLine(event.frame - startFrame_);
    writing_ = false;
  } else {
    turn_.push_back(event.control);
    // A joined event only gathers its name; the next event that is not joined writes them all on
    // one line.
    if (event.joined) return;
    text_ += capture::LogPressLine(event.frame - startFrame_, turn_);
    turn_.clear();
  }
  // The whole text so far is saved after each line.
  if (save_) save_(name_, text_);
}

}  // namespace web
