// SPDX-License-Identifier: GPL-3.0-or-later
#include "failure.h"

#include <iostream>

namespace toolkit {

namespace {

// Builds the what() text as the kind, then ": " and the detail, then each non-empty context field
// in the fixed order item, file, folder; for example kind "NilObjectFailure", detail "no sound"
// and item "Bell" give "NilObjectFailure: no sound [item Bell]".
std::string Compose(std::string_view kind, const std::string& detail, const FailureContext& c) {
  std::string s(kind);
  s += ": ";
  s += detail;
  if (!c.item.empty()) s += " [item " + c.item + "]";
  if (!c.file.empty()) s += " [file \"" + c.file + "\"]";
  if (!c.folder.empty()) s += " [folder \"" + c.folder + "\"]";
  return s;
}

}  // namespace

// The base class is initialised first, so Compose reads `detail` and `context` before the member
// initialisers move them away.
Failure::Failure(std::string_view kind, std::string detail, FailureContext context)
    : std::runtime_error(Compose(kind, detail, context)),
      kind_(kind),
      detail_(std::move(detail)),
      context_(std::move(context)) {}

// Returns nullptr when nothing was kept. A single kept failure is returned as a copy with its own
// kind and context. Two or more become one SkippedItemsFailure with an empty context, whose detail
// is the count and then each kept what(), as in "2 items skipped; A; B".
std::exception_ptr SkippedItems::Combined() const {
  if (kept_.empty()) return nullptr;
  if (kept_.size() == 1) return std::make_exception_ptr(kept_.front());
  std::string detail = std::to_string(kept_.size()) + " items skipped";
  for (const Failure& k : kept_) detail += "; " + std::string(k.what());
  return std::make_exception_ptr(Failure("SkippedItemsFailure", std::move(detail)));
}

// Any() ensures Combined() is not null here, so the rethrow always has a failure to throw.
void SkippedItems::ThrowIfAny() const {
  if (Any()) std::rethrow_exception(Combined());
}

// The default standard-error sink ignores the handler name and flushes after each line through
// std::endl.
FailureReporter::FailureReporter()
    : stderr_([](const std::string&, const std::string& line) { std::cerr << line << std::endl; }) {}

void FailureReporter::SetErrorStream(Sink sink) { stderr_ = std::move(sink); }

void FailureReporter::AddSink(Sink sink) { sinks_.push_back(std::move(sink)); }

std::string FailureReporter::Line(std::string_view handler, const std::exception& error) {
  return "ostinova3: " + std::string(handler) + " failed: " + error.what();
}

// The count goes up before any sink runs. The standard-error sink gets the line first, then the
// added sinks in the order they were added, all with the same handler name and line.
void FailureReporter::Report(std::string_view handler, const std::exception& error) {
  ++count_;
  const std::string line = Line(handler, error);
  const std::string name(handler);
  if (stderr_) stderr_(name, line);
  for (auto& sink : sinks_) sink(name, line);
}

// Rethrows to get a std::exception back; anything not derived from it is reported as "unknown
// error".
void FailureReporter::Report(std::string_view handler, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    Report(handler, e);
  } catch (...) {
    Report(handler, std::runtime_error("unknown error"));
  }
}

}  // namespace toolkit
