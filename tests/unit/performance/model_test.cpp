#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using fixture::Harness;

enum class Sound { Silent, Once, Looping };

// A reference written from the state tables alone: which buttons are usable, which radio is
// chosen, what each sound does, and where each worker is in its run.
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

  Model() {
    enabled["play"] = true;
    enabled["stop"] = false;
    for (int n = 1; n <= 14; ++n) {
      for (const char* k : {"part", "loop", "stop"}) enabled[k + std::to_string(n)] = false;
    }
    enabled["with_text"] = enabled["without_text"] = true;
  }

  static std::string N(int n) { return std::to_string(n); }
  static std::string LoopItem(int n) {
    return "part" + N(n) + (n == 6 || n == 7 || n == 13 || n == 14 ? "once" : "repeat");
  }
  static double LockOut(int n) { return (((n - 1) % 7) + 1 + 0.5) * 340000.0; }

  void Cells(const char* kind, bool value) {
    for (int n = 1; n <= 14; ++n) enabled[kind + N(n)] = value;
  }
  void SilenceLoops() {
    sounds["lefthands"] = Sound::Silent;
    for (int n = 1; n <= 14; ++n) sounds[LoopItem(n)] = Sound::Silent;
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
      Cells("part", true);
      Cells("loop", true);
      enabled["with_text"] = enabled["without_text"] = false;
      if (withText) {
        Start(15);
      } else {
        sounds["lefthands"] = Sound::Looping;
      }
      enabled["play"] = false;
      enabled["stop"] = true;
    } else if (name == "stop") {
      SilenceLoops();
      sounds["ostinova_3_with_text"] = Sound::Silent;
      Stopped();
    } else {
      const std::string kind = name.substr(0, 4);
      const int n = std::stoi(name.substr(4));
      if (kind == "part") {
        Cells("part", false);
        Cells("loop", false);
        Start(n);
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
        if (first) sounds["ostinova_3_with_text"] = Sound::Once;
        if (sounds["ostinova_3_with_text"] != Sound::Silent) {
          sounds["lefthands"] = Sound::Looping;
        } else {
          SilenceLoops();
          ++s.queued;
          s.running = false;
        }
        continue;
      }
      if (first) {
        sounds["part" + N(w) + "once"] = Sound::Once;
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

TEST(Model, RandomPerformancesMatchTheReferenceAfterEveryStep) {
  std::vector<std::string> names;
  for (const auto& [name, enabled] : Model().enabled) names.push_back(name);

  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Harness h;
    Model m;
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
          const bool reached = name == "with_text" || name == "without_text" ? h.w().Select(name)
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
    }
    EXPECT_TRUE(h.reports.empty());
  }
}

}  // namespace
