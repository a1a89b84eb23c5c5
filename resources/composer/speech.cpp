#include "speech.h"

#include <samplerate.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

extern char** environ;

namespace composer {
namespace {

// A calm, low British voice at an unhurried pace with a little air between the words.
constexpr const char* kVoice = "en-gb+m3";
constexpr const char* kWordsPerMinute = "132";
constexpr const char* kPitch = "40";
constexpr const char* kWordGap = "4";  // in units of 10 ms
constexpr float kEdgeSilence = 1e-3f;  // -60 dBFS

// espeak-ng's plosives stand some 20 dB above its vowels; a gentle compressor brings them to
// about 12 so the voice can sit clearly above the piano without its peaks clipping.
constexpr double kThresholdAboveRms = 2.0;  // 6 dB
constexpr double kRatio = 4.0;
constexpr double kReleaseSeconds = 0.08;

void Even(std::vector<float>& voice, int rate) {
  double sum = 0.0;
  for (float s : voice) sum += static_cast<double>(s) * s;
  const double threshold = kThresholdAboveRms * std::sqrt(sum / static_cast<double>(voice.size()));
  const double release = std::exp(-1.0 / (kReleaseSeconds * rate));
  double envelope = 0.0;
  for (float& s : voice) {
    envelope = std::max(static_cast<double>(std::fabs(s)), envelope * release);
    if (envelope > threshold) {
      s = static_cast<float>(s * std::pow(threshold / envelope, 1.0 - 1.0 / kRatio));
    }
  }
}

Stereo ReadLine(const std::filesystem::path& wav) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("espeak-ng wrote no readable " + wav.string());
  std::vector<float> raw(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file, raw.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<size_t>(read));
  for (sf_count_t i = 0; i < read; ++i) {
    mono[static_cast<size_t>(i)] = raw[static_cast<size_t>(i * info.channels)];
  }

  size_t first = 0;
  size_t last = mono.size();
  while (first < last && std::fabs(mono[first]) < kEdgeSilence) ++first;
  while (last > first && std::fabs(mono[last - 1]) < kEdgeSilence) --last;
  if (first == last) throw std::runtime_error("espeak-ng spoke nothing into " + wav.string());
  std::vector<float> spoken(mono.begin() + static_cast<ptrdiff_t>(first),
                            mono.begin() + static_cast<ptrdiff_t>(last));
  Even(spoken, info.samplerate);

  const double ratio = 44100.0 / info.samplerate;
  std::vector<float> converted(static_cast<size_t>(std::ceil(spoken.size() * ratio)) + 64);
  SRC_DATA data{};
  data.data_in = spoken.data();
  data.input_frames = static_cast<long>(spoken.size());
  data.data_out = converted.data();
  data.output_frames = static_cast<long>(converted.size());
  data.src_ratio = ratio;
  if (const int error = src_simple(&data, SRC_SINC_FASTEST, 1); error != 0) {
    throw std::runtime_error(std::string("resampling the voice: ") + src_strerror(error));
  }
  Stereo line;
  line.Resize(data.output_frames_gen);
  for (long i = 0; i < data.output_frames_gen; ++i) {
    line.samples[static_cast<size_t>(i) * 2] = converted[static_cast<size_t>(i)];
    line.samples[static_cast<size_t>(i) * 2 + 1] = converted[static_cast<size_t>(i)];
  }
  return line;
}

}  // namespace

std::vector<Stereo> Speak(const std::filesystem::path& espeak, const std::filesystem::path& workDir,
                          const std::vector<std::string_view>& lines) {
  std::filesystem::create_directories(workDir);
  std::vector<std::filesystem::path> wavs;
  std::vector<pid_t> children;
  for (size_t i = 0; i < lines.size(); ++i) {
    wavs.push_back(workDir / ("line" + std::to_string(i + 1) + ".wav"));
    std::vector<std::string> args = {
        espeak.string(), "-v", kVoice,   "-s", kWordsPerMinute,      "-p",
        kPitch,          "-g", kWordGap, "-w", wavs.back().string(), std::string(lines[i])};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + espeak.string());
    }
    children.push_back(child);
  }
  bool allSpoke = true;
  for (pid_t child : children) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      allSpoke = false;
    }
  }
  if (!allSpoke) throw std::runtime_error(espeak.string() + " failed on a line of the text");

  std::vector<Stereo> spoken;
  for (const auto& wav : wavs) {
    spoken.push_back(ReadLine(wav));
    std::filesystem::remove(wav);
  }
  return spoken;
}

}  // namespace composer
