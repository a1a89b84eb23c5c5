// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_file.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace composer {
namespace {

// Writes beside the final name and renames at the end, so an interrupted build never leaves
// a half-written sound under a name the program would open.
class PartFile {
 public:
  // The sound is written to the path with ".part" appended; only Commit moves it to the real name.
  PartFile(const std::filesystem::path& path, int format) : path_(path) {
    part_ = path;
    part_ += ".part";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format;
    file_ = sf_open(part_.c_str(), SFM_WRITE, &info);
    // Given a null handle, sf_strerror reports why the last open failed.
    if (file_ == nullptr) Fail(sf_strerror(nullptr));
  }
  ~PartFile() {
    if (file_ != nullptr) sf_close(file_);
    // Without a Commit the partial file is removed; the error_code overload keeps the destructor
    // from throwing.
    if (!done_) {
      std::error_code ignored;
      std::filesystem::remove(part_, ignored);
    }
  }
  // One handle per object: a copy would close the same file twice.
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  SNDFILE* get() const { return file_; }

  // file_ is cleared before the close result is checked, so the destructor never closes twice, and
  // done_ is set only after the rename, so a failed rename still removes the part file.
  void Commit(sf_count_t written, sf_count_t wanted) {
    if (written != wanted) Fail(sf_strerror(file_));
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) Fail("closing failed");
    std::filesystem::rename(part_, path_);
    done_ = true;
  }

  [[noreturn]] void Fail(const std::string& why) const {
    throw std::runtime_error("cannot write " + path_.string() + ": " + why);
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path part_;
  SNDFILE* file_ = nullptr;
  bool done_ = false;
};

}  // namespace

void WriteAiff(const std::filesystem::path& path, const Stereo& sound, float gain, bool trimTail) {
  std::vector<int16_t> pcm(sound.samples.size());
  for (size_t i = 0; i < pcm.size(); ++i) {
    // Full scale maps to 32767 and the range is kept symmetric, so -32768 is never written: a
    // sample of 1.0 at gain 1 gives 32767, while 1.00002 rounds to 32768 and throws.
    const long step = std::lround(static_cast<double>(sound.samples[i]) * gain * 32767.0);
    if (step > 32767 || step < -32767) {
      throw std::runtime_error(path.string() + " would clip: raise the headroom");
    }
    pcm[i] = static_cast<int16_t>(step);
  }
  int64_t frames = sound.Frames();
  // Samples are interleaved left, right, so the last kept frame sits at frames*2-2 and frames*2-1;
  // a sound that rounds to silence throughout keeps no frames.
  while (trimTail && frames > 0 && pcm[static_cast<size_t>(frames * 2 - 1)] == 0 &&
         pcm[static_cast<size_t>(frames * 2 - 2)] == 0) {
    --frames;
  }
  PartFile file(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
  file.Commit(sf_writef_short(file.get(), pcm.data(), frames), frames);
}

void WriteWav(const std::filesystem::path& path, const Stereo& sound) {
  PartFile file(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // No gain and no clip check: the float samples go out as they are.
  file.Commit(sf_writef_float(file.get(), sound.samples.data(), sound.Frames()), sound.Frames());
}

void WriteMp3(const std::filesystem::path& path, const Stereo& sound, float gain) {
  PartFile file(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  int mode = SF_BITRATE_MODE_CONSTANT;
  double level = 0.4;  // about 192 kbit/s: the piano's top stays clean
  // libsndfile 1.2.0 answers the bit-rate mode with 0 even when it takes it, so only the
  // level's answer can be checked.
  sf_command(file.get(), SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  if (sf_command(file.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE) {
    file.Fail("the MP3 encoder refused its compression level");
  }
  std::vector<float> scaled(sound.samples.size());
  // The gain goes into a scaled copy, leaving the caller's sound untouched.
  for (size_t i = 0; i < scaled.size(); ++i) scaled[i] = sound.samples[i] * gain;
  file.Commit(sf_writef_float(file.get(), scaled.data(), sound.Frames()), sound.Frames());
}

}  // namespace composer
