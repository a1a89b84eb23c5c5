// Composes the piece's 26 sound files: the pattern, the fourteen cells played once and
// repeating, and the recording with the spoken text.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "arrange.h"
#include "audio_file.h"
#include "piano.h"
#include "score.h"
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

// The pattern and three cells striking their loudest at the same instant still stay below
// full scale.
constexpr double kHeadroom = 0.95;
constexpr int kCellsTogether = 3;
// The recording plays at volume 70 over the pattern at 100. Its cells are mixed up by the
// same factor so that they sound as loud as the cells the performer adds, and the voice sits
// this far above the pattern.
constexpr double kRecordingVolume = 0.7;
constexpr double kVoiceAbovePatternDb = 6.0;

struct Options {
  fs::path soundfont;
  fs::path espeak;
  fs::path work;
  fs::path out;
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
    } else if (arg == "--espeak") {
      o.espeak = value();
    } else if (arg == "--work") {
      o.work = value();
    } else if (arg == "--levels") {
      o.levels = true;
    } else if (!arg.starts_with("-") && o.out.empty()) {
      o.out = arg;
    } else {
      throw std::runtime_error("unexpected argument " + std::string(arg));
    }
  }
  if (o.soundfont.empty() || o.espeak.empty() || o.work.empty() || o.out.empty()) {
    throw std::runtime_error(
        "usage: ostinova_composer --soundfont FILE.sf2 --espeak PROGRAM --work DIR [--levels] "
        "OUTPUT_DIR");
  }
  return o;
}

double Rms(const Stereo& sound, int64_t frames) {
  double sum = 0.0;
  for (float s : sound.samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / (2.0 * static_cast<double>(std::max<int64_t>(1, frames))));
}

double Db(double level) {
  return 20.0 * std::log10(std::max(level, 1e-12));
}

struct PianoFile {
  const char* name;
  Stereo sound;
  bool loops;
};

int Run(const Options& o) {
  const auto started = std::chrono::steady_clock::now();
  Piano piano(o.soundfont);

  std::vector<PianoFile> files;
  files.push_back({kPatternFile, RenderLoop(piano, Pattern(), kPatternBeats), true});
  float loudestCell = 0.0f;
  for (const Cell& cell : Cells()) {
    const CellFiles& names = kCellFiles[cell.number - 1];
    if (names.repeat == nullptr) {
      files.push_back({names.once, RenderLoop(piano, cell.figure, cell.beats), true});
    } else {
      files.push_back({names.once, RenderOnce(piano, cell.figure, cell.beats), false});
      loudestCell = std::max(loudestCell, files.back().sound.Peak());
      files.push_back({names.repeat, RenderLoop(piano, cell.figure, cell.beats), true});
    }
    loudestCell = std::max(loudestCell, files.back().sound.Peak());
  }
  const Stereo& pattern = files.front().sound;
  const double gain = kHeadroom / (pattern.Peak() + kCellsTogether * loudestCell);

  const WithText withText = RenderWithText(piano, o.espeak, o.work);
  const double patternRms = gain * Rms(pattern, pattern.Frames());
  const double voiceRms = Rms(withText.voice, withText.spokenFrames);
  const double voiceGain =
      patternRms * std::pow(10.0, kVoiceAbovePatternDb / 20.0) / (kRecordingVolume * voiceRms);
  Stereo recording = withText.cells;
  for (float& s : recording.samples) s *= static_cast<float>(gain / kRecordingVolume);
  recording.Mix(withText.voice, 0, static_cast<float>(voiceGain));
  if (o.levels) {
    std::printf("piano gain %.3f; pattern peak %.1f dBFS, rms %.1f dBFS; loudest cell %.1f dBFS\n",
                gain, Db(gain * pattern.Peak()), Db(patternRms), Db(gain * loudestCell));
    std::printf("recording %.2f s, peak %.1f dBFS; voice rms %.1f dBFS (at volume 70: %.1f)\n",
                static_cast<double>(recording.Frames()) / kSampleRate, Db(recording.Peak()),
                Db(voiceGain * voiceRms), Db(kRecordingVolume * voiceGain * voiceRms));
  }
  // Played at volume 70 over the pattern, with a cell of the performer's on top.
  if (kRecordingVolume * recording.Peak() + gain * (pattern.Peak() + loudestCell) > kHeadroom) {
    throw std::runtime_error("the with-text recording leaves no headroom for the pattern");
  }

  fs::create_directories(o.out);
  // The encoder is the slowest step; it runs beside the writing of the AIFF files.
  std::exception_ptr encoderFailure;
  std::thread encoder([&] {
    try {
      WriteMp3(o.out / kWithTextFile, recording, 1.0f);
    } catch (...) {
      encoderFailure = std::current_exception();
    }
  });
  try {
    for (const PianoFile& f : files) {
      WriteAiff(o.out / f.name, f.sound, static_cast<float>(gain), !f.loops);
    }
  } catch (...) {
    encoder.join();
    throw;
  }
  encoder.join();
  if (encoderFailure) std::rethrow_exception(encoderFailure);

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
