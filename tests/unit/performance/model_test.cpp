// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

namespace {

using expect::LoopItem;
using fixture::Harness;

enum class Sound { Silent, Once, Looping };

// A reference written from the state tables alone: which buttons are usable, which radio is
// chosen, what each sound does, and where each worker is in its run. Damaged items never sound;
// start, stop and the end of the text run skip them and finish, a cell's lock-out runs its time
// without its sound, a text run without its recording ends at once, and a text run outlived by a
// later start stands down. Every handler or run that meets a damaged item reports once.
struct Model {
  static constexpr std::array<int, 15> kWorkerOrder{7, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};

  struct WorkerState {
    bool pending = false;
    bool running = false;
    double t0 = 0;
    int queued = 0;
  };

  std::map<std::string, bool> enabled;
  bool withText = true;
  std::map<std::string, Sound> sounds;
  std::array<WorkerState, 16> workers{};
  std::set<std::string> damaged;
  int reports = 0;
  int starts = 0;
  int textRunStart = 0;

  explicit Model(std::set<std::string> damagedItems = {}) : damaged(std::move(damagedItems)) {
    enabled["play"] = true;
    enabled["stop"] = false;
    for (int n = 1; n <= 14; ++n) {
      for (const char* k : {"part", "loop", "stop"}) enabled[k + std::to_string(n)] = false;
    }
    enabled["with_text"] = enabled["without_text"] = true;
  }

  static std::string N(int n) { return std::to_string(n); }
  bool Damaged(const std::string& item) const { return damaged.count(item) != 0; }
  // What a sound does when told to, unless it cannot be had; returns whether it could.
  bool Set(const std::string& item, Sound state) {
    if (Damaged(item)) return false;
    sounds[item] = state;
    return true;
  }
  static double LockOut(int n) { return (((n - 1) % 7) + 1 + 0.5) * 340000.0; }

  void Cells(const char* kind, bool value) {
    for (int n = 1; n <= 14; ++n) enabled[kind + N(n)] = value;
  }
  // Returns whether every item could be had.
  bool SilenceLoops() {
    bool all = Set("lefthands", Sound::Silent);
    for (int n = 1; n <= 14; ++n) all = Set(LoopItem(n), Sound::Silent) && all;
    return all;
  }
  void Stopped() {
    enabled["play"] = true;
    enabled["with_text"] = enabled["without_text"] = true;
    withText = false;
    Cells("loop", false);
    Cells("part", false);
    Cells("stop", false);
    enabled["stop"] = false;
  }
  void Start(int worker) {
    workers[worker].pending = true;
    workers[worker].running = false;
  }

  // Returns whether the press reaches a handler.
  bool Press(const std::string& name) {
    if (!enabled.at(name)) return false;
    if (name == "with_text" || name == "without_text") {
      withText = name == "with_text";
      return true;
    }
    if (name == "play") {
      ++starts;
      Cells("part", true);
      Cells("loop", true);
      enabled["with_text"] = enabled["without_text"] = false;
      if (withText) {
        textRunStart = starts;
        Start(15);
      } else if (!Set("lefthands", Sound::Looping)) {
        ++reports;
      }
      enabled["play"] = false;
      enabled["stop"] = true;
    } else if (name == "stop") {
      const bool loops = SilenceLoops();
      if (!Set("ostinova_3_with_text", Sound::Silent) || !loops) ++reports;
      Stopped();
    } else {
      const std::string kind = name.substr(0, 4);
      const int n = std::stoi(name.substr(4));
      if (kind == "part") {
        Cells("part", false);
        Cells("loop", false);
        Start(n);
      } else if (Damaged(LoopItem(n))) {
        ++reports;  // a loop or stop press without its sound changes nothing
      } else if (kind == "loop") {
        sounds[LoopItem(n)] = Sound::Looping;
        Cells("part", false);
        Cells("loop", false);
        enabled["stop" + N(n)] = true;
      } else {
        sounds[LoopItem(n)] = Sound::Silent;
        Cells("loop", true);
        Cells("part", true);
        enabled["stop" + N(n)] = false;
      }
    }
    return true;
  }

  void Pass(double now) {
    std::vector<int> due;
    for (int w : kWorkerOrder) {
      if (workers[w].pending || workers[w].running) due.push_back(w);
    }
    for (int w : due) {
      WorkerState& s = workers[w];
      const bool first = s.pending;
      s.pending = false;
      s.running = true;
      if (w == 15) {
        if (starts != textRunStart) {
          s.running = false;
          continue;
        }
        bool skipped = false;
        if (first) skipped = !Set("ostinova_3_with_text", Sound::Once);
        if (!skipped && sounds["ostinova_3_with_text"] != Sound::Silent) {
          if (!Set("lefthands", Sound::Looping)) {
            ++reports;  // the poll fails at the pattern: the run ends where it is
            s.running = false;
          }
          continue;
        }
        if (!SilenceLoops()) skipped = true;
        if (skipped) ++reports;
        ++s.queued;
        s.running = false;
        continue;
      }
      if (first) {
        if (!Set("part" + N(w) + "once", Sound::Once)) ++reports;
        s.t0 = now;
      }
      if (!(now - s.t0 < LockOut(w))) {
        ++s.queued;
        s.running = false;
      }
    }
    for (int w : kWorkerOrder) {
      for (; workers[w].queued > 0; --workers[w].queued) {
        if (w == 15) {
          Stopped();
        } else {
          Cells("part", true);
          Cells("loop", true);
        }
      }
    }
  }
};

void ExpectSame(Harness& h, Model& m, int step) {
  for (const auto& [name, enabled] : m.enabled) {
    ASSERT_EQ(h.Enabled(name), enabled) << name << " at step " << step;
  }
  ASSERT_EQ(h.w().with_text().Value(), m.withText) << "at step " << step;
  ASSERT_EQ(h.w().without_text().Value(), !m.withText) << "at step " << step;
  for (int i = 0; i < static_cast<int>(sound::kItemCount); ++i) {
    const std::string item = sound::NameOf(static_cast<sound::Item>(i)).name;
    const auto* s = h.Sound(item);
    const Sound actual = s == nullptr         ? Sound::Silent
                         : s->Looping()       ? Sound::Looping
                         : s->PlayingOnce()   ? Sound::Once
                                              : Sound::Silent;
    ASSERT_EQ(static_cast<int>(actual), static_cast<int>(m.sounds[item])) << item << " at step " << step;
  }
  for (int w = 1; w <= 15; ++w) {
    ASSERT_EQ(h.w().Find<toolkit::Worker>("Thread" + std::to_string(w)).IsRunning(),
              m.workers[w].pending || m.workers[w].running)
        << "Thread" << w << " at step " << step;
  }
}

std::string FileOf(const std::string& item) {
  for (std::size_t i = 0; i < sound::kItemCount; ++i) {
    const auto& n = sound::NameOf(static_cast<sound::Item>(i));
    if (item == n.name) return n.fileName;
  }
  return item;
}

bool Stopped(Harness& h) {
  if (!h.Enabled("play") || h.Enabled("stop") || !h.w().without_text().Value()) return false;
  for (const char* kind : {"part", "loop", "stop"}) {
    for (int n = 1; n <= 14; ++n) {
      if (h.Enabled(kind + std::to_string(n))) return false;
    }
  }
  return h.Enabled("with_text") && h.Enabled("without_text");
}

TEST(Model, RandomPerformancesMatchTheReferenceAfterEveryStep) {
  std::vector<std::string> names;
  for (const auto& [name, enabled] : Model().enabled) names.push_back(name);

  struct Folder {
    std::set<std::string> damaged;
    unsigned seeds;
  };
  // Intact; one damaged item of each kind (the pattern, a loop sound, a once sound, a once
  // sound that is also its cell's loop sound, the recording); and all of those at once.
  const Folder folders[] = {
      {{}, 6},
      {{"lefthands"}, 2},
      {{"part3repeat"}, 2},
      {{"part5once"}, 2},
      {{"part7once"}, 2},
      {{"ostinova_3_with_text"}, 2},
      {{"lefthands", "part3repeat", "part5once", "part7once", "ostinova_3_with_text"}, 3},
  };
  for (const Folder& folder : folders) {
    for (unsigned seed = 1; seed <= folder.seeds; ++seed) {
      std::string damaged;
      for (const auto& item : folder.damaged) damaged += " " + item;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", damaged:" + damaged);
      std::mt19937 rng(seed);
      Harness h;
      for (const auto& item : folder.damaged) h.source.failingFiles.insert(FileOf(item));
      Model m(folder.damaged);
      auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };

      for (int step = 0; step < 1500; ++step) {
        if (chance(55)) {
          std::vector<std::string> usable;
          for (const auto& n : names) {
            if (m.enabled[n]) usable.push_back(n);
          }
          if (chance(5) || usable.empty()) {
            const std::string& any = names[rng() % names.size()];
            const bool reached = any == "with_text" || any == "without_text" ? h.w().Select(any)
                                                                             : h.Press(any);
            ASSERT_EQ(reached, m.Press(any)) << any;
          } else {
            const std::string& name = usable[rng() % usable.size()];
            const bool reached = name == "with_text" || name == "without_text"
                                     ? h.w().Select(name)
                                     : h.Press(name);
            ASSERT_TRUE(reached) << name;
            m.Press(name);
          }
        } else if (chance(85)) {
          const int passes = 1 + static_cast<int>(rng() % 400);
          for (int i = 0; i < passes; ++i) {
            h.clock.Advance(1 + rng() % 8000);
            h.scheduler.RunPass();
            m.Pass(h.clock.Microseconds());
          }
        } else {
          // A play-once reaching its end: the recording, or a cell's once sound.
          std::vector<std::string> once;
          for (const auto& [item, state] : m.sounds) {
            if (state == Sound::Once) once.push_back(item);
          }
          if (!once.empty()) {
            const std::string& item = once[rng() % once.size()];
            h.Sound(item)->Finish();
            m.sounds[item] = Sound::Silent;
          }
        }
        ExpectSame(h, m, step);
        ASSERT_EQ(static_cast<int>(h.reports.size()), m.reports) << "at step " << step;
        // Stop is usable, or start is, and start always makes stop usable.
        ASSERT_TRUE(m.enabled["stop"] || m.enabled["play"]) << "at step " << step;
      }

      // Wherever the walk ended, presses alone get back to the start.
      if (!h.Enabled("stop")) {
        ASSERT_TRUE(h.Press("play"));
      }
      ASSERT_TRUE(h.Enabled("stop"));
      ASSERT_TRUE(h.Press("stop"));
      EXPECT_TRUE(Stopped(h));
    }
  }
}

}  // namespace
