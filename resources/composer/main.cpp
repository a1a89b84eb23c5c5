// SPDX-License-Identifier: GPL-3.0-or-later
// Composes the piece's 26 sound files: the pattern, the fourteen cells played once and
// repeating, and the recording with the spoken text.

#include <algorithm>
#include <chrono>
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

struct Recording {
  Stereo mix;
  std::vector<Stereo> lines;     // each line as levelled, at the recording's own volume
  std::vector<double> marginLu;  // each line at volume 70 above the pattern
};

// Every line is set on its own so that each stands clear of the pattern as heard at volume 70.
Recording MixRecording(WithText withText, double patternLufs) {
  const double lineLufs = patternLufs + kVoiceAbovePatternLu - Db(kRecordingVolume);
  Recording r;
  r.mix = std::move(withText.cells);
  for (float& s : r.mix.samples) s = static_cast<float>(s / kRecordingVolume);
  for (SpokenLine& line : withText.lines) {
    LevelLine(line.sound, lineLufs);
    r.mix.Mix(line.sound, line.frame, 1.0f);
    r.marginLu.push_back(Loudness(line.sound) + Db(kRecordingVolume) - patternLufs);
    r.lines.push_back(std::move(line.sound));
  }
  // Where a cell rings under a line their peaks may add up; only those moments are held down.
  const double ceiling = Level(kRecordingCeilingDb);
  if (r.mix.Peak() > ceiling) r.mix = Limit(r.mix, ceiling, false);
  return r;
}

void PrintLevels(const std::vector<PianoFile>& files, const PianoLevels& levels,
                 const Recording& recording) {
  for (const PianoFile& f : files) {
    std::printf("%-18s %6.2f LUFS, true peak %6.2f dBTP (%6.2f unlimited), gain %+6.2f dB\n",
                f.name, f.track.lufs, Db(f.track.truePeak), Db(f.track.unlimitedPeak),
                Db(f.track.gain));
  }
  std::printf("limiter ceiling %.2f dBFS; pattern and three loudest cells together %.2f dBTP\n",
              Db(levels.ceiling), Db(levels.worstPeak));
  std::printf("%-18s %6.2f LUFS, true peak %6.2f dBTP\n", kWithTextFile, Loudness(recording.mix),
              Db(TruePeak(recording.mix, false)));
  for (size_t i = 0; i < recording.marginLu.size(); ++i) {
    std::printf("line %2zu at volume 70: %+5.2f LU above the pattern\n", i + 1,
                recording.marginLu[i]);
  }
}

// Each line as the recording holds it, and its text, for measuring the voice on its own.
void WriteStems(const fs::path& folder, const Recording& recording) {
  fs::create_directories(folder);
  const std::vector<std::string_view> text = SpokenText();
  for (size_t i = 0; i < recording.lines.size(); ++i) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "line-%02zu", i + 1);
    WriteWav(folder / (std::string(stem) + ".wav"), recording.lines[i]);
    std::ofstream(folder / (std::string(stem) + ".txt")) << text[i] << '\n';
  }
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
  Piano piano(o.soundfont);
  std::vector<PianoFile> files = RenderPiano(piano);
  const PianoLevels levels = LevelPiano(files);
  const Recording recording =
      MixRecording(RenderWithText(piano, levels, spoken.get()), files.front().track.lufs);
  if (o.levels) PrintLevels(files, levels, recording);
  if (!o.stems.empty()) WriteStems(o.stems, recording);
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
