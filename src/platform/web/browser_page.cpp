// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser_page.h"

#include <emscripten/emscripten.h>

// clang-format off
EM_JS(void, js_show_window, (const char* title, int width, int height), {
  ostinovaPage.showWindow(UTF8ToString(title), width, height);
});
// Booleans cross into the script as ints and come back as booleans through `!!`. Each string is
// copied into a script string by UTF8ToString during the call, so the C++ buffers only need to
// live until the call returns.
EM_JS(void, js_add_control, (const char* name, const char* caption, int radio, const char* group,
                             int left, int top, int width, int height, int fontSize, int bold,
                             int tabIndex, int enabled, const char* tooltip), {
  ostinovaPage.addControl({name: UTF8ToString(name), caption: UTF8ToString(caption),
                           radio: !!radio, group: UTF8ToString(group), left, top, width, height,
                           fontSize, bold: !!bold, tabIndex, enabled: !!enabled,
                           tooltip: UTF8ToString(tooltip)});
});
EM_JS(void, js_set_enabled, (const char* name, int enabled), {
  ostinovaPage.setEnabled(UTF8ToString(name), !!enabled);
});
EM_JS(void, js_set_value, (const char* name, int selected), {
  ostinovaPage.setValue(UTF8ToString(name), !!selected);
});
EM_JS(void, js_add_menu_entry, (const char* name, const char* text), {
  ostinovaPage.addMenuEntry(UTF8ToString(name), UTF8ToString(text));
});
EM_JS(void, js_show_dialog, (const char* text), {
  ostinovaPage.showDialog(UTF8ToString(text));
});
EM_JS(void, js_show_alert, (const char* line), {
  ostinovaPage.showAlert(UTF8ToString(line));
});
EM_JS(void, js_draw_marks, (const char* marks, int moving), {
  ostinovaPage.drawMarks(UTF8ToString(marks), !!moving);
});
// These three timers back the soon, after and cancel members that BrowserTimers builds for the
// scheduler pump.
EM_JS(void, js_timer_soon, (), { ostinovaPage.timerSoon(); });
EM_JS(void, js_timer_after, (double ms), { ostinovaPage.timerAfter(ms); });
EM_JS(void, js_timer_cancel, (), { ostinovaPage.timerCancel(); });
// `words >> 2` turns the batch's byte address into an index into the 32-bit heap view. `slice`
// copies the `count` words out of the heap, so the batch vector may change once the call returns.
EM_JS(void, js_post_turn, (const int* words, int count), {
  ostinovaPage.postTurn(HEAP32.slice(words >> 2, (words >> 2) + count));
});
EM_JS(void, js_fetch_sound, (int voice, const char* fileName), {
  ostinovaPage.fetchSound(voice, UTF8ToString(fileName));
});
EM_JS(void, js_prefetch_sound, (const char* fileName), {
  ostinovaPage.prefetchSound(UTF8ToString(fileName));
});
EM_JS(void, js_save_take, (const char* name, const char* text), {
  ostinovaPage.saveTake(UTF8ToString(name), UTF8ToString(text));
});
// clang-format on

namespace web {

void BrowserPage::ShowWindow(const std::string& title, int width, int height) {
  js_show_window(title.c_str(), width, height);
}

void BrowserPage::AddControl(const toolkit::VisibleControl& c, bool radio,
                             const std::string& group) {
  // Flattens the control into scalars for the script: its name, caption and place, its font size
  // and boldness, its tab order, whether it is enabled, and its tooltip.
  js_add_control(c.Name().c_str(), c.caption.c_str(), radio, group.c_str(), c.left, c.top, c.width,
                 c.height, c.font.size, c.font.bold, c.tabIndex, c.Enabled(), c.tooltip.c_str());
}

void BrowserPage::SetEnabled(const std::string& name, bool enabled) {
  js_set_enabled(name.c_str(), enabled);
}

void BrowserPage::SetValue(const std::string& name, bool selected) {
  js_set_value(name.c_str(), selected);
}

void BrowserPage::AddMenuEntry(const std::string& name, const std::string& text) {
  js_add_menu_entry(name.c_str(), text.c_str());
}

void BrowserPage::ShowDialog(const std::string& text) {
  js_show_dialog(text.c_str());
}

void BrowserPage::ShowAlert(const std::string& line) {
  js_show_alert(line.c_str());
}

void BrowserPage::DrawMarks(const std::string& marks, bool moving) {
  js_draw_marks(marks.c_str(), moving);
}

// All three members are filled, so each null check the pump makes on these timers finds a
// callable.
SchedulerPump::Timers BrowserTimers() {
  return {[] { js_timer_soon(); }, [](double ms) { js_timer_after(ms); },
          [] { js_timer_cancel(); }};
}

void PostTurn(const Batch& batch) {
  // The header word with the turn number goes out together with the four words of each command.
  js_post_turn(batch.data(), static_cast<int>(batch.size()));
}

void FetchSound(int voice, const std::string& fileName) {
  // The result comes back later through ostinova_sound_loaded or ostinova_sound_failed, not from
  // this call.
  js_fetch_sound(voice, fileName.c_str());
}

void PrefetchSound(const std::string& fileName) {
  js_prefetch_sound(fileName.c_str());
}

void SaveTake(const std::string& name, const std::string& text) {
  js_save_take(name.c_str(), text.c_str());
}

}  // namespace web
