// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// Where a failure happened, as far as the thrower knows it. The dispatch boundary adds the handler.
struct FailureContext {
  std::string item;    // a control or sound item name
  std::string file;    // a resource file name, exactly as the program asks for it
  std::string folder;  // the resources folder that was searched
};

// Every failure the program reports is one of these; what() is the whole one-line explanation.
class Failure : public std::runtime_error {
 public:
  Failure(std::string_view kind, std::string detail, FailureContext context = {});
  const std::string& Kind() const { return kind_; }
  const std::string& Detail() const { return detail_; }
  const FailureContext& Context() const { return context_; }

 private:
  std::string kind_;
  std::string detail_;
  FailureContext context_;
};

// A control or sound that cannot be had: not registered, not loaded, or no file entry.
class NilObjectFailure : public Failure {
 public:
  explicit NilObjectFailure(std::string detail, FailureContext context = {})
      : Failure("NilObjectFailure", std::move(detail), std::move(context)) {}
};

// A control found under its name but of another kind than the caller asked for.
class TypeMismatchFailure : public Failure {
 public:
  explicit TypeMismatchFailure(std::string detail, FailureContext context = {})
      : Failure("TypeMismatchFailure", std::move(detail), std::move(context)) {}
};

// A platform call that refused: a file that does not open as a sound, a device, a worker.
class PlatformFailure : public Failure {
 public:
  explicit PlatformFailure(std::string detail, FailureContext context = {})
      : Failure("PlatformFailure", std::move(detail), std::move(context)) {}
};

// The steps a handler had to skip because their item could not be had, so that it can finish
// every other step and then report them all at once.
class SkippedItems {
 public:
  // Runs `step`; a Failure it throws is kept and the caller goes on.
  template <class F>
  bool Attempt(F&& step) {
    try {
      std::forward<F>(step)();
      return true;
    } catch (const Failure& f) {
      kept_.push_back(f);
      return false;
    }
  }
  bool Any() const { return !kept_.empty(); }
  // One failure naming every skipped item; the kept one itself when there is only one.
  std::exception_ptr Combined() const;
  void ThrowIfAny() const;

 private:
  std::vector<Failure> kept_;
};

// Collects what the dispatch boundary catches and hands one line per failure to each sink
// (standard error always; the view adds a message box).
class FailureReporter {
 public:
  using Sink = std::function<void(const std::string& handler, const std::string& line)>;

  FailureReporter();
  // Replaces the standard-error sink (tests capture reports with this).
  void SetErrorStream(Sink sink);
  void AddSink(Sink sink);
  void Report(std::string_view handler, const std::exception& error);
  void Report(std::string_view handler, std::exception_ptr error);
  std::size_t Count() const { return count_; }

  static std::string Line(std::string_view handler, const std::exception& error);

 private:
  Sink stderr_;
  std::vector<Sink> sinks_;
  std::size_t count_ = 0;
};

// The dispatch boundary: runs one handler; a failure abandons the rest of it, keeps what it did
// before, is reported, and the program goes on. Returns false when the handler failed.
template <class F>
bool Guard(FailureReporter& reporter, std::string_view handler, F&& body) {
  try {
    std::forward<F>(body)();
    return true;
  } catch (const std::exception& e) {
    reporter.Report(handler, e);
    return false;
  }
}

}  // namespace toolkit
