// SPDX-License-Identifier: GPL-3.0-or-later
#include "speech.h"

#include <samplerate.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

// Passed to posix_spawn, so every text2wave child runs with this process's environment.
extern char** environ;

namespace composer {
namespace {

// text2wave evaluates this Scheme expression after -eval, before it speaks the text, to select the
// voice.
constexpr const char* kVoice = "(voice_cmu_us_slt_arctic_hts)";
constexpr float kEdgeSilence = 1e-3f;  // -60 dBFS
// A soft consonant rises out of the silence before it crosses the threshold; keep its start.
constexpr size_t kEdgeKeep = 320;  // 10 ms at the voice's 32 kHz

Stereo ReadLine(const std::filesystem::path& wav) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("text2wave wrote no readable " + wav.string());
  // The buffer is sized from the header, but sf_readf_float may deliver fewer frames, so mono is
  // sized by the count actually read.
  std::vector<float> raw(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file, raw.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<size_t>(read));
  for (sf_count_t i = 0; i < read; ++i) {
    // Only the first channel of each frame is kept, stepping through raw by info.channels.
    mono[static_cast<size_t>(i)] = raw[static_cast<size_t>(i * info.channels)];
  }

  size_t first = 0;
  size_t last = mono.size();
  while (first < last && std::fabs(mono[first]) < kEdgeSilence) ++first;
  while (last > first && std::fabs(mono[last - 1]) < kEdgeSilence) --last;
  // A file with every sample below kEdgeSilence would leave no line to place, so it fails here.
  if (first == last) throw std::runtime_error("text2wave spoke nothing into " + wav.string());
  // Both edges are widened by kEdgeKeep and clamped to the data: a first loud sample at 1000 keeps
  // from 680, one at 200 keeps from 0.
  first = first > kEdgeKeep ? first - kEdgeKeep : 0;
  last = std::min(mono.size(), last + kEdgeKeep);
  std::vector<float> spoken(mono.begin() + static_cast<ptrdiff_t>(first),
                            mono.begin() + static_cast<ptrdiff_t>(last));

  // For a 32000 Hz file this is 1.378125, so 32000 input samples become about 44100.
  const double ratio = 44100.0 / info.samplerate;
  // ceil(n * ratio) plus 64 frames of headroom; src_simple writes at most output_frames and
  // reports how many it wrote in output_frames_gen.
  std::vector<float> converted(static_cast<size_t>(std::ceil(spoken.size() * ratio)) + 64);
  SRC_DATA data{};
  data.data_in = spoken.data();
  data.input_frames = static_cast<long>(spoken.size());
  data.data_out = converted.data();
  data.output_frames = static_cast<long>(converted.size());
  data.src_ratio = ratio;
  // One channel, converted in a single call over the whole trimmed line.
  if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1); error != 0) {
    throw std::runtime_error(std::string("resampling the voice: ") + src_strerror(error));
  }
  Stereo line;
  // Sized by the frames actually generated, so the unused headroom is not kept.
  line.Resize(data.output_frames_gen);
  for (long i = 0; i < data.output_frames_gen; ++i) {
    // The same mono sample goes to both channels, which centres the voice.
    line.samples[static_cast<size_t>(i) * 2] = converted[static_cast<size_t>(i)];
    line.samples[static_cast<size_t>(i) * 2 + 1] = converted[static_cast<size_t>(i)];
  }
  return line;
}

}  // namespace

std::vector<Stereo> Speak(const std::filesystem::path& text2wave,
                          const std::filesystem::path& workDir,
                          const std::vector<std::string_view>& lines) {
  std::filesystem::create_directories(workDir);
  std::vector<std::filesystem::path> texts;
  std::vector<std::filesystem::path> wavs;
  std::vector<pid_t> children;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string stem = "line" + std::to_string(i + 1);
    texts.push_back(workDir / (stem + ".txt"));
    wavs.push_back(workDir / (stem + ".wav"));
    {
      std::ofstream text(texts.back());
      text << lines[i] << '\n';
      if (!text) throw std::runtime_error("cannot write " + texts.back().string());
    }
    std::vector<std::string> args = {
        text2wave.string(), "-eval", kVoice, "-o", wavs.back().string(), texts.back().string()};
    std::vector<char*> argv;
    // argv needs non-const char pointers; args owns the strings and outlives the posix_spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn does no PATH search, so text2wave must be a path to the executable, not a bare
    // command name.
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + text2wave.string());
    }
    children.push_back(child);
  }
  bool allSpoke = true;
  // Every child is waited for before any error is thrown, even after one has failed.
  for (pid_t child : children) {
    int status = 0;
    // Counts as a failure if waitpid fails, the child ended by a signal, or it exited non-zero.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      allSpoke = false;
    }
  }
  if (!allSpoke) throw std::runtime_error(text2wave.string() + " failed on a line of the text");

  std::vector<Stereo> spoken;
  for (size_t i = 0; i < wavs.size(); ++i) {
    // Read in line order, so spoken[i] belongs to lines[i]; each pair of work files is removed
    // once its WAV has been read.
    spoken.push_back(ReadLine(wavs[i]));
    std::filesystem::remove(wavs[i]);
    std::filesystem::remove(texts[i]);
  }
  return spoken;
}

}  // namespace composer
