// SPDX-License-Identifier: GPL-3.0-or-later
// Composes the piece's 26 sound files: the pattern, the fourteen cells played once and
// repeating, and the recording with the spoken text.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "arrange.h"
#include "audio_file.h"
#include "levels.h"
#include "loudness.h"
#include "piano.h"
#include "score.h"
#include "speech.h"
#include "with_text.h"

namespace composer {
namespace {

namespace fs = std::filesystem;

// File names of cell N's once and repeat sounds; cells 6, 7, 13 and 14 loop their once sound.
struct CellFiles {
  const char* once;
  const char* repeat;
};
// clang-format off
constexpr CellFiles kCellFiles[14] = {
    {"part1.aif", "part1repeat.aif"}, {"2.aif", "2repeat.aif"},   {"3.aif", "3repeat.aif"},
    {"4.aif", "4repeat.aif"},         {"5.aif", "5repeat.aif"},   {"6.aif", nullptr},
    {"7.aif", nullptr},               {"8.aif", "8repeat.aif"},   {"9.aif", "9repeat.aif"},
    {"10.aif", "10repeat.aif"},       {"11.aif", "11repeat.aif"}, {"12.aif dup", "12repeat.aif"},
    {"13.aif", nullptr},              {"14.aif", nullptr},
};
// clang-format on
constexpr const char* kPatternFile = "bass .aiff";
constexpr const char* kWithTextFile = "ostinova_3_with_text.mp3";
// Room for the MP3 encoder's own overshoot.
constexpr double kRecordingCeilingDb = -1.5;

struct Options {
  fs::path soundfont;
  fs::path text2wave;
  fs::path work;
  fs::path out;
  fs::path stems;  // where the levelled spoken lines go as well, if anywhere
  bool levels = false;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> fs::path {
      if (i + 1 >= argc) throw std::runtime_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--soundfont") {
      o.soundfont = value();
    } else if (arg == "--text2wave") {
      o.text2wave = value();
    } else if (arg == "--work") {
      o.work = value();
    } else if (arg == "--stems") {
      o.stems = value();
    } else if (arg == "--levels") {
      o.levels = true;
    } else if (!arg.starts_with("-") && o.out.empty()) {
      o.out = arg;
    } else {
      throw std::runtime_error("unexpected argument " + std::string(arg));
    }
  }
  if (o.soundfont.empty() || o.text2wave.empty() || o.work.empty() || o.out.empty()) {
    throw std::runtime_error(
        "usage: ostinova_composer --soundfont FILE.sf2|.sf3 --text2wave PROGRAM --work DIR "
        "[--stems DIR] [--levels] OUTPUT_DIR");
  }
  return o;
}

struct PianoFile {
  const char* name;
  Track track;
};

// The pattern, then each cell's once sound and its repeat sound, as the piano plays them.
std::vector<PianoFile> RenderPiano(Piano& piano) {
  std::vector<PianoFile> files;
  files.push_back({kPatternFile, {0, true, false, RenderLoop(piano, Pattern(), kPatternBeats)}});
  for (const Cell& cell : Cells()) {
    const CellFiles& names = kCellFiles[cell.number - 1];
    if (names.repeat == nullptr) {
      files.push_back(
          {names.once, {cell.number, true, false, RenderLoop(piano, cell.figure, cell.beats)}});
    } else {
      files.push_back(
          {names.once, {cell.number, false, false, RenderOnce(piano, cell.figure, cell.beats)}});
      files.push_back(
          {names.repeat, {cell.number, true, true, RenderLoop(piano, cell.figure, cell.beats)}});
    }
  }
  return files;
}

PianoLevels LevelPiano(std::vector<PianoFile>& files) {
  std::vector<Track> tracks;
  for (PianoFile& f : files) tracks.push_back(std::move(f.track));
  const PianoLevels levels = SetLevels(tracks);
  for (size_t i = 0; i < files.size(); ++i) files[i].track = std::move(tracks[i]);
  return levels;
}

// Every line stands this far above its bed as heard: the pattern at volume 100 and the
// recording's own piano at 70, over the line's span.
constexpr double kVoiceAboveBedLu = 10.5;
// The recording's piano gives way under each line by a few dB, on raised-cosine ramps that
// start just before the line and let go a little after it: a slow move that does not pump.
constexpr double kDuckDb = 6.0;
constexpr int64_t kDuckAttack = kSampleRate * 80 / 1000;
constexpr int64_t kDuckRelease = kSampleRate * 400 / 1000;
// The staccato note whose room is measured: cell 8's last, A5 held for 0.45 beats.
constexpr int kRoomKey = 81;
constexpr int kRoomVelocity = 104;
constexpr int64_t kRoomHeld = kFramesPerBeat * 45 / 100;

struct Span {
  int64_t frame;
  int64_t frames;
};

struct Recording {
  Stereo mix;
  Stereo piano;                   // its cells as the file holds them, ducked under the voice
  std::vector<Stereo> lines;      // each line as levelled, at the recording's own volume
  std::vector<Span> spans;        // where each line lies in the recording
  std::vector<double> marginLu;   // each line at volume 70 above its bed as heard
  std::vector<double> limitedDb;  // how far each line's highest peak was held down
};

double Smooth(double x) {
  return 0.5 - 0.5 * std::cos(M_PI * std::clamp(x, 0.0, 1.0));
}

// The gain under which the recording's piano sits: 1 away from the voice, kDuckDb down under it.
std::vector<double> Ducking(int64_t frames, const std::vector<SpokenLine>& lines) {
  std::vector<double> gain(static_cast<size_t>(frames), 1.0);
  const double floor = Level(-kDuckDb);
  for (const SpokenLine& line : lines) {
    const int64_t start = line.frame;
    const int64_t end = line.frame + line.sound.Frames();
    for (int64_t f = std::max<int64_t>(0, start - kDuckAttack);
         f < std::min(frames, end + kDuckRelease); ++f) {
      double depth = 1.0;
      if (f < start) depth = Smooth(static_cast<double>(f - (start - kDuckAttack)) / kDuckAttack);
      if (f >= end) depth = 1.0 - Smooth(static_cast<double>(f - end) / kDuckRelease);
      double& g = gain[static_cast<size_t>(f)];
      g = std::min(g, 1.0 - depth * (1.0 - floor));
    }
  }
  return gain;
}

// What the voice is heard over from `at`: the pattern looping from the recording's start at
// volume 100 and the recording's piano at 70.
Stereo Bed(const Stereo& pattern, const Stereo& piano, int64_t at, int64_t frames) {
  Stereo bed;
  bed.Resize(frames);
  for (int64_t f = 0; f < frames; ++f) {
    const size_t p = static_cast<size_t>((at + f) % pattern.Frames()) * 2;
    const size_t r = static_cast<size_t>(at + f) * 2;
    for (size_t c = 0; c < 2; ++c) {
      const float piece = r + c < piano.samples.size() ? piano.samples[r + c] : 0.0f;
      bed.samples[static_cast<size_t>(f) * 2 + c] =
          pattern.samples[p + c] + static_cast<float>(kRecordingVolume) * piece;
    }
  }
  return bed;
}

// Each line is set on its own against its bed as heard, so that every one stands clear.
Recording MixRecording(WithText withText, const Stereo& pattern) {
  Recording r;
  const std::vector<double> duck = Ducking(withText.cells.Frames(), withText.lines);
  r.piano = std::move(withText.cells);
  for (size_t i = 0; i < r.piano.samples.size(); ++i) {
    r.piano.samples[i] = static_cast<float>(r.piano.samples[i] * duck[i / 2] / kRecordingVolume);
  }
  r.mix = r.piano;
  for (SpokenLine& line : withText.lines) {
    const double bed = Loudness(Bed(pattern, r.piano, line.frame, line.sound.Frames()));
    r.limitedDb.push_back(LevelLine(line.sound, bed + kVoiceAboveBedLu - Db(kRecordingVolume)));
    r.mix.Mix(line.sound, line.frame, 1.0f);
    r.marginLu.push_back(Loudness(line.sound) + Db(kRecordingVolume) - bed);
    r.spans.push_back({line.frame, line.sound.Frames()});
    r.lines.push_back(std::move(line.sound));
  }
  // Where a cell rings under a line their peaks may add up; only those moments are held down.
  const double ceiling = Level(kRecordingCeilingDb);
  if (r.mix.Peak() > ceiling) r.mix = Limit(r.mix, ceiling, false);
  return r;
}

void PrintLevels(const std::vector<PianoFile>& files, const Recording& recording) {
  for (const PianoFile& f : files) {
    const double peak = Db(f.track.truePeak);
    std::printf(
        "%-18s %6.2f LUFS, true peak %6.2f dBTP, PLR %5.2f dB, limiting %4.2f dB, gain %+6.2f dB\n",
        f.name, f.track.lufs, peak, peak - f.track.lufs,
        std::max(0.0, Db(f.track.unlimitedPeak) - peak), Db(f.track.gain));
  }
  std::printf("%-18s %6.2f LUFS, true peak %6.2f dBTP\n", kWithTextFile, Loudness(recording.mix),
              Db(TruePeak(recording.mix, false)));
  for (size_t i = 0; i < recording.marginLu.size(); ++i) {
    std::printf("line %2zu at volume 70: %+5.2f LU above its bed as heard, limiting %4.2f dB\n",
                i + 1, recording.marginLu[i], recording.limitedDb[i]);
  }
}

// Each line as the recording holds it, its text and its place, the recording's piano on its
// own, and one staccato note with and without the room: for measuring the voice and the room.
void WriteStems(const Options& o, Piano& piano, const Recording& recording) {
  fs::create_directories(o.stems);
  const std::vector<std::string_view> text = SpokenText();
  std::ofstream spans(o.stems / "lines.tsv");
  for (size_t i = 0; i < recording.lines.size(); ++i) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "line-%02zu", i + 1);
    WriteWav(o.stems / (std::string(stem) + ".wav"), recording.lines[i]);
    std::ofstream(o.stems / (std::string(stem) + ".txt")) << text[i] << '\n';
    spans << stem << '\t' << recording.spans[i].frame << '\t' << recording.spans[i].frames << '\n';
  }
  WriteWav(o.stems / "recording-piano.wav", recording.piano);
  WriteWav(o.stems / "note-room.wav", piano.Strike(kRoomKey, kRoomVelocity, kRoomHeld));
  Piano dry(o.soundfont, false);
  WriteWav(o.stems / "note-dry.wav", dry.Strike(kRoomKey, kRoomVelocity, kRoomHeld));
}

// The encoder is the slowest step; it runs beside the writing of the AIFF files.
void WriteFiles(const fs::path& out, const std::vector<PianoFile>& files, const Stereo& recording) {
  fs::create_directories(out);
  std::exception_ptr encoderFailure;
  std::thread encoder([&] {
    try {
      WriteMp3(out / kWithTextFile, recording, 1.0f);
    } catch (...) {
      encoderFailure = std::current_exception();
    }
  });
  try {
    for (const PianoFile& f : files) {
      WriteAiff(out / f.name, f.track.sound, 1.0f, !f.track.loops);
    }
  } catch (...) {
    encoder.join();
    throw;
  }
  encoder.join();
  if (encoderFailure) std::rethrow_exception(encoderFailure);
}

int Run(const Options& o) {
  const auto started = std::chrono::steady_clock::now();
  // The voice speaks in processes of its own while the piano plays.
  std::future<std::vector<Stereo>> spoken =
      std::async(std::launch::async, Speak, o.text2wave, o.work, SpokenText());
  Piano piano(o.soundfont, true);
  std::vector<PianoFile> files = RenderPiano(piano);
  const PianoLevels levels = LevelPiano(files);
  const Recording recording =
      MixRecording(RenderWithText(piano, levels, spoken.get()), files.front().track.sound);
  if (o.levels) PrintLevels(files, recording);
  if (!o.stems.empty()) WriteStems(o, piano, recording);
  WriteFiles(o.out, files, recording.mix);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("ostinova_composer: %zu files in %s (%.2f s)\n", files.size() + 1, o.out.c_str(),
              seconds);
  return 0;
}

}  // namespace
}  // namespace composer

int main(int argc, char** argv) {
  try {
    return composer::Run(composer::Parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostinova_composer: %s\n", e.what());
    return 1;
  }
}
