// SPDX-License-Identifier: GPL-3.0-or-later
// Checks the 26 sound files that the composer tool wrote into the build's resources folder.

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFramesPerBeat = 14994;  // 340 ms at 44.1 kHz
constexpr int64_t kPatternFrames = 1'439'424;

const fs::path kFolder = OSTINOVA_RESOURCES_DIR;

enum class Kind { kPattern, kOnce, kLoop, kOnceAndLoop, kRecording };

struct Resource {
  const char* name;
  Kind kind;
  int beats;  // the cell's k, or the pattern's 96
};

// clang-format off
const std::vector<Resource> kResources = {
    {"bass .aiff", Kind::kPattern, 96},
    {"part1.aif", Kind::kOnce, 1},       {"part1repeat.aif", Kind::kLoop, 1},
    {"2.aif", Kind::kOnce, 2},           {"2repeat.aif", Kind::kLoop, 2},
    {"3.aif", Kind::kOnce, 3},           {"3repeat.aif", Kind::kLoop, 3},
    {"4.aif", Kind::kOnce, 4},           {"4repeat.aif", Kind::kLoop, 4},
    {"5.aif", Kind::kOnce, 5},           {"5repeat.aif", Kind::kLoop, 5},
    {"6.aif", Kind::kOnceAndLoop, 6},    {"7.aif", Kind::kOnceAndLoop, 7},
    {"8.aif", Kind::kOnce, 1},           {"8repeat.aif", Kind::kLoop, 1},
    {"9.aif", Kind::kOnce, 2},           {"9repeat.aif", Kind::kLoop, 2},
    {"10.aif", Kind::kOnce, 3},          {"10repeat.aif", Kind::kLoop, 3},
    {"11.aif", Kind::kOnce, 4},          {"11repeat.aif", Kind::kLoop, 4},
    {"12.aif dup", Kind::kOnce, 5},      {"12repeat.aif", Kind::kLoop, 5},
    {"13.aif", Kind::kOnceAndLoop, 6},   {"14.aif", Kind::kOnceAndLoop, 7},
    {"ostinova_3_with_text.mp3", Kind::kRecording, 0},
};
// clang-format on

bool Loops(Kind k) {
  return k == Kind::kPattern || k == Kind::kLoop || k == Kind::kOnceAndLoop;
}
bool IsCell(Kind k) {
  return k == Kind::kOnce || k == Kind::kLoop || k == Kind::kOnceAndLoop;
}

struct Sound {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved; every frame the decoder gives, counted by reading

  int64_t Frames() const { return static_cast<int64_t>(samples.size()) / info.channels; }
  float Peak() const {
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
  }
};

Sound Load(const fs::path& path) {
  Sound sound;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return sound;
  }
  std::vector<float> block(4096 * static_cast<size_t>(sound.info.channels));
  for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;) {
    sound.samples.insert(sound.samples.end(), block.begin(),
                         block.begin() + got * sound.info.channels);
  }
  sf_close(file);
  return sound;
}

struct Measured {
  double lufs;
  double truePeak;  // of full scale
};

// EBU R128 integrated loudness and true peak; a loop is heard over three turns, across its seam.
Measured Measure(const Sound& s, int turns) {
  ebur128_state* meter = ebur128_init(static_cast<unsigned>(s.info.channels), 44100,
                                      EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  for (int t = 0; t < turns; ++t) {
    ebur128_add_frames_float(meter, s.samples.data(), static_cast<size_t>(s.Frames()));
  }
  Measured m{};
  ebur128_loudness_global(meter, &m.lufs);
  for (unsigned c = 0; c < static_cast<unsigned>(s.info.channels); ++c) {
    double peak = 0.0;
    ebur128_true_peak(meter, c, &peak);
    m.truePeak = std::max(m.truePeak, peak);
  }
  ebur128_destroy(&meter);
  return m;
}

// Loaded once: every test reads the same 26 files.
class ResourcesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sounds_ = new std::vector<Sound>;
    measured_ = new std::vector<Measured>;
    for (const Resource& r : kResources) {
      sounds_->push_back(Load(kFolder / r.name));
      measured_->push_back(Measure(sounds_->back(), Loops(r.kind) ? 3 : 1));
    }
  }
  static void TearDownTestSuite() {
    delete sounds_;
    sounds_ = nullptr;
    delete measured_;
    measured_ = nullptr;
  }
  static const Sound& Of(size_t i) { return (*sounds_)[i]; }
  static const Measured& Level(size_t i) { return (*measured_)[i]; }

  static std::vector<Sound>* sounds_;
  static std::vector<Measured>* measured_;
};
std::vector<Sound>* ResourcesTest::sounds_ = nullptr;
std::vector<Measured>* ResourcesTest::measured_ = nullptr;

TEST_F(ResourcesTest, FolderHoldsExactlyTheTwentySixNames) {
  std::set<std::string> expected;
  for (const Resource& r : kResources) expected.insert(r.name);
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(kFolder)) {
    found.insert(entry.path().filename().string());
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(expected.size(), 26u);
}

TEST_F(ResourcesTest, TwentyFiveStereoAiffsAtSixteenBitsAndOneMp3) {
  for (size_t i = 0; i < kResources.size(); ++i) {
    SCOPED_TRACE(kResources[i].name);
    const SF_INFO& info = Of(i).info;
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    if (kResources[i].kind == Kind::kRecording) {
      EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG);
      EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_MPEG_LAYER_III);
    } else {
      EXPECT_EQ(info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    }
  }
}

TEST_F(ResourcesTest, LoopsLastWholeBeatsAndOnceSoundsRingOnPastTheirBeats) {
  EXPECT_EQ(Of(0).Frames(), kPatternFrames);
  for (size_t i = 0; i < kResources.size(); ++i) {
    const Resource& r = kResources[i];
    SCOPED_TRACE(r.name);
    const Sound& s = Of(i);
    if (Loops(r.kind)) {
      EXPECT_EQ(s.Frames(), r.beats * kFramesPerBeat);
    } else if (r.kind == Kind::kOnce) {
      // The figure's k beats and a release, the room's included, that has died away by the
      // file's end; a key without a damper is faded out 8 s after it is let go.
      EXPECT_GT(s.Frames(), r.beats * kFramesPerBeat + 44100);
      EXPECT_LT(s.Frames(), r.beats * kFramesPerBeat + 9 * 44100);
      float end = 0.0f;
      for (int64_t f = s.Frames() - 441; f < s.Frames(); ++f) {
        end = std::max({end, std::fabs(s.samples[f * 2]), std::fabs(s.samples[f * 2 + 1])});
      }
      EXPECT_LT(end, 0.001f * s.Peak());  // 60 dB down
    }
  }
}

TEST_F(ResourcesTest, RecordingLastsWholeTurnsOfThePatternWithinNinetyToOneEightySeconds) {
  const Sound& recording = Of(kResources.size() - 1);
  const double seconds = static_cast<double>(recording.Frames()) / 44100.0;
  EXPECT_GE(seconds, 90.0);
  EXPECT_LE(seconds, 180.0);
  // Started with the pattern, it ends where a turn of the pattern ends.
  EXPECT_EQ(recording.Frames() % kPatternFrames, 0);
}

TEST_F(ResourcesTest, LoopSeamIsNoBiggerAStepThanTheFileTakesElsewhere) {
  for (size_t i = 0; i < kResources.size(); ++i) {
    if (!Loops(kResources[i].kind)) continue;
    SCOPED_TRACE(kResources[i].name);
    const Sound& s = Of(i);
    const int64_t last = s.Frames() - 1;
    auto step = [&](int64_t f, int c) {
      return std::fabs(s.samples[(f + 1) * 2 + c] - s.samples[f * 2 + c]);
    };
    for (int c = 0; c < 2; ++c) {
      float largest = 0.0f;
      for (int64_t f = 0; f < last; ++f) largest = std::max(largest, step(f, c));
      // Nor bigger than twice the steps on either side of it: a click stands out from those.
      float around = 1.0f / 32768.0f;
      for (int64_t f = 0; f < 32; ++f)
        around = std::max({around, step(f, c), step(last - 1 - f, c)});
      const float seam = std::fabs(s.samples[c] - s.samples[last * 2 + c]);
      EXPECT_LE(seam, largest) << "channel " << c;
      EXPECT_LE(seam, 2.0f * around) << "channel " << c;
    }
  }
}

// Cell number of a piano file: "part1..." is cell 1, every other name starts with its number.
int CellOf(const Resource& r) {
  return std::string_view(r.name).starts_with("part") ? 1 : std::stoi(r.name);
}

double Db(double level) {
  return 20.0 * std::log10(level);
}

// Every file alone stays under -1 dBTP and keeps its piano's attack: true peak over integrated
// loudness (PLR) as a sampled grand gives it, not flattened by a limiter.
TEST_F(ResourcesTest, EveryFileStaysUnderMinusOneDbtpAndKeepsItsDynamics) {
  std::vector<double> once;
  for (size_t i = 0; i < kResources.size(); ++i) {
    const Resource& r = kResources[i];
    SCOPED_TRACE(r.name);
    EXPECT_LT(Of(i).Peak(), 0.99f);
    EXPECT_LE(Db(Level(i).truePeak), -1.0);
    const double plr = Db(Level(i).truePeak) - Level(i).lufs;
    if (r.kind == Kind::kPattern) {
      EXPECT_GE(plr, 12.0);
    }
    if (r.kind == Kind::kOnce || r.kind == Kind::kOnceAndLoop) {
      EXPECT_GE(plr, 8.0);
      once.push_back(plr);
    }
  }
  ASSERT_EQ(once.size(), 14u);
  std::sort(once.begin(), once.end());
  EXPECT_GE((once[6] + once[7]) / 2, 10.0);
}

TEST_F(ResourcesTest, PatternAtMinusTwentyThreeLufsAndCellsEachGroupWithinTwoLuOfEachOther) {
  const double pattern = Level(0).lufs;
  EXPECT_NEAR(pattern, -23.0, 0.5);
  double lowest[2] = {0.0, 0.0};
  double highest[2] = {-100.0, -100.0};
  for (size_t i = 0; i < kResources.size(); ++i) {
    const Resource& r = kResources[i];
    if (r.kind != Kind::kOnce && r.kind != Kind::kOnceAndLoop) continue;
    SCOPED_TRACE(r.name);
    const double lufs = Level(i).lufs;
    const int group = CellOf(r) > 7;
    if (group == 0) {
      EXPECT_NEAR(lufs, pattern, 1.5);  // cells 1-7 sing as loud as the pattern
    } else {
      EXPECT_LE(lufs, pattern);  // the answers are lighter, but not lost
      EXPECT_GE(lufs, pattern - 3.0);
    }
    lowest[group] = std::min(lowest[group], lufs);
    highest[group] = std::max(highest[group], lufs);
  }
  EXPECT_LE(highest[0] - lowest[0], 2.0);
  EXPECT_LE(highest[1] - lowest[1], 2.0);
}

TEST_F(ResourcesTest, EveryRepeatIsAsLoudAsItsOnceSound) {
  for (size_t i = 0; i < kResources.size(); ++i) {
    if (kResources[i].kind != Kind::kLoop) continue;
    ASSERT_EQ(kResources[i - 1].kind, Kind::kOnce);
    EXPECT_NEAR(Level(i).lufs, Level(i - 1).lufs, 1.5) << kResources[i].name;
  }
}

// Energy at each equal-tempered key, summed into pitch classes over the whole file.
std::vector<double> PitchClasses(const Sound& s) {
  constexpr int64_t kWindow = 4096;
  std::vector<double> classes(12, 0.0);
  for (int64_t start = 0; start + kWindow <= s.Frames(); start += kWindow) {
    for (int key = 48; key <= 96; ++key) {
      const double w = 2.0 * M_PI * 440.0 * std::pow(2.0, (key - 69) / 12.0) / 44100.0;
      const double c = 2.0 * std::cos(w);
      double s1 = 0.0;
      double s2 = 0.0;
      for (int64_t i = 0; i < kWindow; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kWindow);
        const double next = s.samples[(start + i) * 2] * hann + c * s1 - s2;
        s2 = s1;
        s1 = next;
      }
      classes[key % 12] += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
  }
  return classes;
}

TEST_F(ResourcesTest, CellsKeepToTheModesPentatonicCore) {
  // A C D E G of D Dorian: a wrong key in the score shows up as energy elsewhere.
  const std::set<int> core = {9, 0, 2, 4, 7};
  for (size_t i = 0; i < kResources.size(); ++i) {
    if (!IsCell(kResources[i].kind)) continue;
    const std::vector<double> classes = PitchClasses(Of(i));
    double inside = 0.0;
    double all = 0.0;
    for (int pc = 0; pc < 12; ++pc) {
      all += classes[pc];
      if (core.contains(pc)) inside += classes[pc];
    }
    EXPECT_GT(inside / all, 0.95) << kResources[i].name;
  }
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the composer into `scratch` with --stems and --levels, returning what it printed.
std::string ComposeWithLevels(const fs::path& scratch) {
  auto quoted = [](const std::string& arg) { return "'" + arg + "'"; };
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 " + quoted(OSTINOVA_COMPOSER) + " --soundfont " +
      quoted(OSTINOVA_SOUNDFONT) + " --text2wave " + quoted(OSTINOVA_TEXT2WAVE) + " --work " +
      quoted((scratch / "work").string()) + " --stems " + quoted((scratch / "stems").string()) +
      " --levels " + quoted((scratch / "out").string());
  std::string printed;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return printed;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    printed.append(buffer, got);
  }
  EXPECT_EQ(::pclose(pipe), 0) << printed;
  return printed;
}

// Frames `from`..`from + frames` of a stereo sound, a loop's read round and round.
Sound Span(const Sound& s, int64_t from, int64_t frames, bool loops) {
  Sound out;
  out.info = s.info;
  out.samples.resize(static_cast<size_t>(frames) * 2, 0.0f);
  for (int64_t f = 0; f < frames; ++f) {
    const int64_t at = loops ? (from + f) % s.Frames() : from + f;
    if (at >= s.Frames()) break;
    out.samples[f * 2] = s.samples[at * 2];
    out.samples[f * 2 + 1] = s.samples[at * 2 + 1];
  }
  return out;
}

Sound Plus(Sound a, const Sound& b, float gain) {
  for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i) {
    a.samples[i] += gain * b.samples[i];
  }
  return a;
}

// Reverberation time by Schroeder's backward integration, fitted from -5 to -35 dB.
double Rt60(const Sound& s) {
  std::vector<double> decay(static_cast<size_t>(s.Frames()) + 1, 0.0);
  for (int64_t f = s.Frames() - 1; f >= 0; --f) {
    decay[f] = decay[f + 1] + s.samples[f * 2] * s.samples[f * 2] +
               s.samples[f * 2 + 1] * s.samples[f * 2 + 1];
  }
  double n = 0.0;
  double sumT = 0.0;
  double sumDb = 0.0;
  double sumTT = 0.0;
  double sumTDb = 0.0;
  for (int64_t f = 0; f < s.Frames(); ++f) {
    const double db = 10.0 * std::log10(decay[f] / decay[0] + 1e-30);
    if (db > -5.0 || db < -35.0) continue;
    const double t = static_cast<double>(f) / 44100.0;
    n += 1.0;
    sumT += t;
    sumDb += db;
    sumTT += t * t;
    sumTDb += t * db;
  }
  const double slope = (n * sumTDb - sumT * sumDb) / (n * sumTT - sumT * sumT);
  return -60.0 / slope;
}

double Energy(const Sound& s) {
  double e = 0.0;
  for (float x : s.samples) e += static_cast<double>(x) * x;
  return e;
}

// What --levels printed: no piano file limited by more than 1 dB.
void ExpectNoFileLimitedBeyondOneDb(const std::string& printed) {
  const std::string levels = "\n" + printed;  // every file's line starts after a newline
  int files = 0;
  for (const Resource& r : kResources) {
    if (r.kind == Kind::kRecording) continue;
    const size_t line = levels.find("\n" + std::string(r.name) + " ") + 1;
    ASSERT_NE(line, 0u) << r.name << " missing from\n" << levels;
    const size_t limiting = levels.find("limiting ", line);
    ASSERT_LT(limiting, levels.find('\n', line)) << r.name;
    EXPECT_LE(std::stod(levels.substr(limiting + 9)), 1.0) << r.name;
    ++files;
  }
  EXPECT_EQ(files, 25);
}

// Each line at the recording's volume of 70 over its bed as the performer hears it: the
// pattern at 100, looping from the recording's start, and the recording's own piano at 70.
void ExpectEveryLineTenLuAboveItsBedAsHeard(const fs::path& stems) {
  auto stem = [&](const std::string& name) { return stems / name; };
  const Sound pattern = Load(kFolder / "bass .aiff");
  const Sound piano = Load(stem("recording-piano.wav"));
  std::ifstream spans(stem("lines.tsv"));
  std::string name;
  int64_t at = 0;
  int64_t frames = 0;
  int lines = 0;
  while (spans >> name >> at >> frames) {
    SCOPED_TRACE(name);
    Sound voice = Load(stem(name + ".wav"));
    ASSERT_EQ(voice.Frames(), frames);
    for (float& s : voice.samples) s *= 0.7f;
    const Sound bed = Plus(Span(pattern, at, frames, true), Span(piano, at, frames, false), 0.7f);
    EXPECT_GE(Measure(voice, 1).lufs - Measure(bed, 1).lufs, 10.0);
    ++lines;
  }
  EXPECT_EQ(lines, 13);
}

// One staccato note through the piano with its room and without: the room's own sound is
// the difference, and rings on as a small hall does, well under the direct sound.
void ExpectASmallHallWithTheDirectSoundAhead(const fs::path& stems) {
  auto stem = [&](const std::string& name) { return stems / name; };
  const Sound dry = Load(stem("note-dry.wav"));
  const Sound room = Load(stem("note-room.wav"));
  ASSERT_GT(room.Frames(), dry.Frames());
  const Sound reverb = Plus(room, Span(dry, 0, room.Frames(), false), -1.0f);
  const double rt60 = Rt60(reverb);
  EXPECT_GE(rt60, 1.2);
  EXPECT_LE(rt60, 2.0);
  const double directOverRoom = 10.0 * std::log10(Energy(dry) / Energy(reverb));
  EXPECT_GE(directOverRoom, 6.0);
  EXPECT_LE(directOverRoom, 16.0);
}

// The composer run a second time, into a scratch folder, with its levels printed and every
// spoken line, the recording's piano and a staccato note with and without the room on their
// own: the same bytes again, the limiting, the voice's margins and the room as set. One run
// serves every check, since composing takes half a minute.
TEST(ComposerTest, ComposesTheSameBytesWithTheLimitingVoiceAndRoomAsSet) {
  const fs::path scratch =
      fs::temp_directory_path() / ("ostinova-composer-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  const std::string levels = ComposeWithLevels(scratch);
  for (const Resource& r : kResources) {
    EXPECT_TRUE(Bytes(scratch / "out" / r.name) == Bytes(kFolder / r.name)) << r.name;
  }
  ExpectNoFileLimitedBeyondOneDb(levels);
  ExpectEveryLineTenLuAboveItsBedAsHeard(scratch / "stems");
  ExpectASmallHallWithTheDirectSoundAhead(scratch / "stems");
  fs::remove_all(scratch);
}

}  // namespace
