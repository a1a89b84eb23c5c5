// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

#include "handlers.h"
#include "platform/toolkit/menu.h"
#include "platform/toolkit/window.h"

namespace app {

struct CatalogueRow;

// The names of the window's controls, by kind, in the order of their accessors.
#define OSTINOVA_PUSH_BUTTONS(X)                                                                   \
  X(play) X(stop) X(part1) X(loop1) X(stop1) X(part2) X(loop2) X(stop2) X(part3) X(loop3) X(stop3) \
  X(part4) X(loop4) X(stop4) X(part5) X(loop5) X(stop5) X(part6) X(loop6) X(stop6) X(part7)        \
  X(loop7) X(stop7) X(part8) X(loop8) X(stop8) X(part9) X(loop9) X(stop9) X(part10) X(loop10)      \
  X(stop10) X(part11) X(loop11) X(stop11) X(part12) X(loop12) X(stop12) X(part13) X(loop13)        \
  X(loop14) X(part14) X(stop13) X(stop14)
#define OSTINOVA_WORKERS(X)                                                                       \
  X(Thread7) X(Thread1) X(Thread2) X(Thread3) X(Thread4) X(Thread5) X(Thread6) X(Thread8)          \
  X(Thread9) X(Thread10) X(Thread11) X(Thread12) X(Thread13) X(Thread14) X(Thread15)
#define OSTINOVA_RADIO_BUTTONS(X) X(with_text) X(without_text)

// The performer's one window: 44 push buttons, 15 workers and 2 radio buttons.
class Window1 : public toolkit::Window {
 public:
  Window1(toolkit::Scheduler& scheduler, toolkit::FailureReporter& reporter,
          const HandlerTable& handlers, toolkit::MenuBar* menuBar);

  // Sets the shared menu bar, then the window's own properties.
  void Layout();
  void CreateControls();
  void _CreateControls0();
  void _CreateControls1();
  void _CreateControls2();

  // Each accessor finds its control by name and kind; a missing or mistyped one fails.
#define OSTINOVA_ACCESSOR(kind, name) \
  toolkit::kind& name() { return Find<toolkit::kind>(#name); }
#define OSTINOVA_PUSH_ACCESSOR(name) OSTINOVA_ACCESSOR(PushButton, name)
#define OSTINOVA_WORKER_ACCESSOR(name) OSTINOVA_ACCESSOR(Worker, name)
#define OSTINOVA_RADIO_ACCESSOR(name) OSTINOVA_ACCESSOR(RadioButton, name)
  OSTINOVA_PUSH_BUTTONS(OSTINOVA_PUSH_ACCESSOR)
  OSTINOVA_WORKERS(OSTINOVA_WORKER_ACCESSOR)
  OSTINOVA_RADIO_BUTTONS(OSTINOVA_RADIO_ACCESSOR)
#undef OSTINOVA_RADIO_ACCESSOR
#undef OSTINOVA_WORKER_ACCESSOR
#undef OSTINOVA_PUSH_ACCESSOR
#undef OSTINOVA_ACCESSOR

  // The window handles no toolkit event of its own; everything hangs on its controls' bindings.
  static bool IsEventImplemented(std::string_view /*eventName*/) { return false; }

  // The entry of the window's menu bar with the name "about" and this index.
  toolkit::MenuItem* about(int index) const;

 private:
  void CreateRows(std::size_t first, std::size_t end);
  void CreateRow(std::size_t row);
  void CreatePushButton(const CatalogueRow& row);
  void CreateWorker(const CatalogueRow& row);
  void CreateRadioButton(const CatalogueRow& row);

  const HandlerTable& handlers_;
  toolkit::MenuBar* sharedMenuBar_;
  toolkit::RadioGroup* radioGroup_ = nullptr;
};

}  // namespace app
