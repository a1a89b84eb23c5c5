// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine.h"

namespace audio::detail {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kBlockFrames = 8192;

uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t LittleEndian32(const unsigned char* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// The frame count that an AIFF or WAV header states. libsndfile quietly shortens a file whose
// data was cut off, so the promise is read here to tell a truncated file from a short one.
// It reads through the descriptor libsndfile decodes from, so the file is opened only once.
int64_t HeaderFrames(int fd, int majorFormat) {
  const bool aiff = majorFormat == SF_FORMAT_AIFF;
  if (!aiff && majorFormat != SF_FORMAT_WAV) return -1;
  auto read = [fd](void* into, size_t bytes, off_t at) {
    return ::pread(fd, into, bytes, at) == static_cast<ssize_t>(bytes);
  };
  off_t at = 12;  // past the RIFF/FORM header
  uint32_t blockAlign = 0;
  unsigned char chunk[8];
  while (read(chunk, sizeof chunk, at)) {
    const uint32_t size = aiff ? BigEndian32(chunk + 4) : LittleEndian32(chunk + 4);
    const off_t body = at + 8;
    unsigned char bytes[16] = {};
    if (aiff && std::memcmp(chunk, "COMM", 4) == 0 && size >= 6) {
      if (!read(bytes, 6, body)) return -1;
      return BigEndian32(bytes + 2);
    }
    if (!aiff && std::memcmp(chunk, "fmt ", 4) == 0 && size >= 14) {
      if (!read(bytes, 14, body)) return -1;
      blockAlign = bytes[12] | bytes[13] << 8;
    }
    if (!aiff && std::memcmp(chunk, "data", 4) == 0) {
      return blockAlign == 0 ? -1 : size / blockAlign;
    }
    at = body + size + (size & 1);
  }
  return -1;
}

}  // namespace

Decoder::Decoder(const fs::path& path) : path_(path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec) && !fs::exists(path, ec)) Fail("the link points nowhere");
  const fs::file_status status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) Fail("no such file");
  if (status.type() == fs::file_type::directory) Fail("it is a folder, not a sound file");
  if (status.type() == fs::file_type::regular && fs::file_size(path, ec) == 0) Fail("the file is empty");

  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) Fail(std::strerror(errno));
  // A file not in the page cache costs a disk round trip per place read: ask for the head and
  // the tail (where an MP3's tag is looked for) at once, so they arrive together, and for the
  // rest to be read ahead for the decoding thread.
  if (const off_t size = ::lseek(fd_, 0, SEEK_END); size > 0) {
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(fd_, std::max<off_t>(0, size - 4096), 4096, POSIX_FADV_WILLNEED);
    ::posix_fadvise(fd_, 0, std::min<off_t>(size, off_t{256} << 10), POSIX_FADV_WILLNEED);
  }
  // A constructor that throws runs no destructor: let go of the file here.
  try {
    SF_INFO info{};
    ::lseek(fd_, 0, SEEK_SET);
    file_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
    if (file_ == nullptr) Fail(sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) Fail("the file has no audio channels");
    channels_ = info.channels;
    rate_ = info.samplerate;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    estimatedFrames_ = std::max<int64_t>(info.frames, 0);
    promisedFrames_ = HeaderFrames(fd_, major);
    if (promisedFrames_ < 0 && major != SF_FORMAT_MPEG) promisedFrames_ = info.frames;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    compressed_ = major == SF_FORMAT_MPEG || major == SF_FORMAT_OGG || major == SF_FORMAT_FLAC ||
                  sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS;
    // libsndfile reads 16-bit PCM as float by dividing by 32768, exactly what the mixer does
    // when it reads the 16-bit samples kept: half the memory, the same sound to the bit.
    int16_ = !compressed_ && sub == SF_FORMAT_PCM_16 && rate_ == kSampleRate;
    // Told here, from the header and the file's size, so a damaged file fails on the caller's
    // thread while the rest of it is still to be read.
    if (promisedFrames_ > estimatedFrames_) {
      Fail("truncated: its header promises " + std::to_string(promisedFrames_) +
           " frames, the file holds " + std::to_string(estimatedFrames_));
    }
    if (!compressed_) {
      if (estimatedFrames_ == 0) Fail("it holds no audio");
      length_ = rate_ == kSampleRate
                    ? estimatedFrames_
                    : std::llround(double(estimatedFrames_) * kSampleRate / rate_);
    }

    if (rate_ != kSampleRate) {
      int error = 0;
      converter_ = src_new(SRC_SINC_MEDIUM_QUALITY, kChannels, &error);
      if (converter_ == nullptr) Fail(src_strerror(error));
    }
    if (int16_) {
      raw16_.resize(kBlockFrames * channels_);
      stereo16_.resize(kBlockFrames * kChannels);
    } else {
      raw_.resize(kBlockFrames * channels_);
      stereo_.resize(kBlockFrames * kChannels);
    }
    const double ratio = double{kSampleRate} / rate_;
    if (converter_ != nullptr) {
      converted_.resize(static_cast<size_t>(kBlockFrames * ratio + 64) * kChannels);
    }
  } catch (...) {
    Release();
    throw;
  }
}

Decoder::~Decoder() { Release(); }

void Decoder::Release() {
  if (converter_ != nullptr) src_delete(converter_);
  converter_ = nullptr;
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Decoder::Fail(const std::string& reason) const {
  throw LoadError("cannot open sound \"" + path_.string() + "\": " + reason);
}

int64_t Decoder::Estimate() const {
  if (length_ >= 0) return length_;
  return static_cast<int64_t>(std::ceil(double(estimatedFrames_) * kSampleRate / rate_));
}

int64_t Decoder::Capacity() const {
  const int64_t frames = std::max(estimatedFrames_, promisedFrames_);
  const int64_t atRate = static_cast<int64_t>(std::ceil(double(frames) * kSampleRate / rate_));
  // An estimate may fall short of what is really there.
  return compressed_ ? atRate + atRate / 2 + 10 * int64_t{kSampleRate} : atRate + 1024;
}

void Decoder::Rewind(int64_t frame) {
  skip_ = 0;
  if (!compressed_ && converter_ == nullptr) {
    if (sf_seek(file_, frame, SEEK_SET) != frame) Fail(sf_strerror(file_));
    read_ = frame;
    return;
  }
  // The file stays open: the same descriptor, read again from its first byte.
  sf_close(file_);
  file_ = nullptr;
  SF_INFO info{};
  ::lseek(fd_, 0, SEEK_SET);
  file_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
  if (file_ == nullptr) Fail(sf_strerror(nullptr));
  if (converter_ != nullptr) src_reset(converter_);
  read_ = 0;
  skip_ = frame;
}

int64_t Decoder::Count() {
  std::vector<float> scratch(static_cast<size_t>(kBlockFrames * channels_));
  for (sf_count_t got; (got = sf_readf_float(file_, scratch.data(), kBlockFrames)) > 0;)
    read_ += got;
  if (sf_error(file_) != SF_ERR_NO_ERROR || read_ == 0 || promisedFrames_ > read_) return -1;
  // The length the end of the file fixes when it is decoded for playing, the same to the frame.
  return length_ >= 0           ? length_
         : rate_ == kSampleRate ? read_
                                : std::llround(double(read_) * kSampleRate / rate_);
}

namespace {

sf_count_t ReadFrames(SNDFILE* file, float* into, sf_count_t frames) {
  return sf_readf_float(file, into, frames);
}
sf_count_t ReadFrames(SNDFILE* file, int16_t* into, sf_count_t frames) {
  return sf_readf_short(file, into, frames);
}

}  // namespace

bool Decoder::Step(Pcm& pcm, int64_t sourceFrames) {
  return int16_ ? StepAs<int16_t>(pcm, sourceFrames) : StepAs<float>(pcm, sourceFrames);
}

template <class T>
bool Decoder::StepAs(Pcm& pcm, int64_t sourceFrames) {
  T* raw = nullptr;
  T* stereo = nullptr;
  if constexpr (std::is_same_v<T, int16_t>) {
    raw = raw16_.data();
    stereo = stereo16_.data();
  } else {
    raw = raw_.data();
    stereo = stereo_.data();
  }
  // Stereo at the engine's rate, the common case, goes straight into place.
  const bool direct = channels_ == kChannels && converter_ == nullptr && skip_ == 0;
  while (sourceFrames > 0) {
    int64_t want = direct ? sourceFrames : std::min(sourceFrames, kBlockFrames);
    sf_count_t got = 0;
    if (direct) {
      int64_t room = 0;
      T* into = pcm.Room<T>(&room);
      if (into == nullptr) Fail("it is longer than its header says, by far");
      want = std::min(want, room);
      got = ReadFrames(file_, into, want);
      // A counted length is known before its last frames are published.
      if (got < want && length_ < 0 && sf_error(file_) == SF_ERR_NO_ERROR && read_ + got > 0) {
        pcm.Announce(read_ + std::max<sf_count_t>(got, 0));
      }
      pcm.Commit(std::max<sf_count_t>(got, 0));
    } else {
      got = ReadFrames(file_, raw, want);
      for (sf_count_t i = 0; i < got; ++i) {
        const T* in = raw + i * channels_;
        stereo[i * 2] = in[0];
        stereo[i * 2 + 1] = channels_ > 1 ? in[1] : in[0];
      }
    }
    const bool end = got < want;
    read_ += std::max<sf_count_t>(got, 0);
    if (!direct || end) Emit(pcm, stereo, direct ? 0 : std::max<int64_t>(got, 0), end);
    sourceFrames -= want;
    if (!end) continue;

    if (sf_error(file_) != SF_ERR_NO_ERROR) Fail(sf_strerror(file_));
    if (read_ == 0) Fail("it holds no audio");
    if (promisedFrames_ > read_) {
      Fail("truncated: its header promises " + std::to_string(promisedFrames_) +
           " frames, the file holds " + std::to_string(read_));
    }
    // Converted once and cut to the exact length, so a loop keeps its period.
    pcm.Finish(length_ >= 0 ? length_
               : rate_ == kSampleRate ? read_
                                      : std::llround(double(read_) * kSampleRate / rate_));
    return false;
  }
  return true;
}

template <class T>
void Decoder::Emit(Pcm& pcm, const T* stereo, int64_t frames, bool last) {
  // After a rewind the frames before the resume point are decoded again only to be dropped.
  auto append = [&](const T* from, int64_t n) {
    const int64_t dropped = std::min(n, skip_);
    skip_ -= dropped;
    if (!pcm.Append(from + dropped * kChannels, n - dropped)) {
      Fail("it is longer than its header says, by far");
    }
  };
  if constexpr (std::is_same_v<T, int16_t>) {
    append(stereo, frames);
    return;
  } else {
    if (converter_ == nullptr) {
      append(stereo, frames);
      return;
    }
    SRC_DATA data{};
    data.src_ratio = double{kSampleRate} / rate_;
    data.end_of_input = last ? 1 : 0;
    const long capacity = static_cast<long>(converted_.size() / kChannels);
    for (;;) {
      data.data_in = stereo;
      data.input_frames = static_cast<long>(frames);
      data.data_out = converted_.data();
      data.output_frames = capacity;
      if (const int error = src_process(converter_, &data)) Fail(src_strerror(error));
      append(converted_.data(), data.output_frames_gen);
      stereo += data.input_frames_used * kChannels;
      frames -= data.input_frames_used;
      if (frames == 0 && (!last || data.output_frames_gen == 0)) return;
    }
  }
}

Loader::Loader(std::unique_ptr<Decoder> decoder, std::shared_ptr<Pcm> pcm,
               std::function<void(const std::string&)> notice, std::function<void()> pace,
               int fadeFrames, int64_t aheadFrames, std::function<void()> fellBehind)
    : decoder_(std::move(decoder)),
      pcm_(std::move(pcm)),
      notice_(std::move(notice)),
      pace_(std::move(pace)),
      fellBehind_(std::move(fellBehind)),
      fadeFrames_(fadeFrames),
      aheadFrames_(aheadFrames) {
  thread_ = std::thread([this] { Run(); });
}

Loader::~Loader() {
  cancel_.store(true, std::memory_order_relaxed);
  Wake();
  thread_.join();
}

void Loader::Wake() noexcept {
  wakes_.fetch_add(1);
  if (sleeping_.load()) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakes_), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  }
}

void Loader::Sleep(uint32_t seen, std::chrono::nanoseconds timeout) {
  sleeping_.store(true);
  if (wakes_.load() == seen) {
    timespec ts{static_cast<time_t>(timeout.count() / 1'000'000'000),
                static_cast<long>(timeout.count() % 1'000'000'000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakes_), FUTEX_WAIT_PRIVATE, seen,
            timeout.count() < 0 ? nullptr : &ts, nullptr, 0);
  }
  sleeping_.store(false, std::memory_order_relaxed);
}

void Loader::Decode(bool* atEnd, bool* behind) {
  if (pace_) pace_();
  // Looked at before the block, when a throttled decoder is furthest behind.
  WatchReader(behind);
  *atEnd = !decoder_->Step(*pcm_, kBlockFrames);
}

void Loader::WatchReader(bool* behind) {
  if (!fellBehind_) return;
  const int64_t head = pcm_->PlayHead();
  const int64_t total = pcm_->Total();
  const int64_t written = pcm_->Written();
  if (head < 0 || (total >= 0 && written >= total)) {
    *behind = false;
    return;
  }
  const int64_t ahead = written - head;
  if (ahead >= 4 * kLowWaterFrames) *behind = false;
  if (ahead >= kLowWaterFrames || *behind) return;
  // Once for each time it falls back, not for every block it stays there.
  *behind = true;
  fellBehind_();
  if (notice_) {
    notice_("sound \"" + decoder_->Path().string() + "\": decoding fell behind its play head (" +
            std::to_string(std::max<int64_t>(ahead, 0) * 1000 / kSampleRate) +
            " ms decoded ahead of it); it holds its place in silence until the decoder catches up");
  }
}

void Loader::Run() {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  // A play or stop reaches the audio thread within a block or two, and a turn holds it at most
  // half a second: look again at the reader that long after each, then sleep until woken.
  constexpr auto kSettle = 600ms;
  constexpr auto kLook = 10ms;
  // Decoding is catch-up work: the window and the audio thread go first. Even so it runs
  // hundreds of times faster than the play head, which starts a decoded head behind it.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  const bool windowed = aheadFrames_ > 0;
  bool atEnd = false, behind = false, damaged = false, counted = false;
  uint32_t seen = wakes_.load();
  Clock::time_point settleUntil = Clock::now() + kSettle;
  while (!cancel_.load(std::memory_order_relaxed)) {
    if (const uint32_t wakes = wakes_.load(); wakes != seen) {
      seen = wakes;
      settleUntil = Clock::now() + kSettle;
    }
    try {
      const int64_t reading = pcm_->ReadingFrom();
      if (!windowed || pcm_->KeptWhole()) {
        // Dropped frames are decoded again, then the rest to the end: a loop needs every one.
        if (pcm_->WindowStart() > pcm_->Kept()) {
          if (!pcm_->Rewind()) {
            Sleep(seen, kLook);
            continue;
          }
          decoder_->Rewind(pcm_->Written());
          atEnd = false;
        }
        if (atEnd) break;
        Decode(&atEnd, &behind);
        continue;
      }
      const int64_t start = reading < 0 ? pcm_->Kept() : reading;
      if (start < pcm_->WindowStart()) {
        // The play head went back to the kept head: decode again from its end.
        if (!pcm_->Rewind()) {
          Sleep(seen, kLook);
          continue;
        }
        decoder_->Rewind(pcm_->Written());
        atEnd = false;
      }
      pcm_->Drop(start);
      const int64_t total = pcm_->Total();
      int64_t end = std::max(std::max(start, pcm_->PlayHead()) + aheadFrames_, pcm_->Wanted());
      if (total >= 0) end = std::min(end, total);
      if (!atEnd && pcm_->Written() < end) {
        Decode(&atEnd, &behind);
        continue;
      }
      if (total < 0 && !atEnd && !counted) {
        counted = true;
        // A compressed file's length shows only at its end, and a view follows the play head
        // against it: read on to count it, as a sound held whole would have, keeping nothing.
        if (const int64_t length = decoder_->Count(); length >= 0) pcm_->Announce(length);
        decoder_->Rewind(pcm_->Written());
        continue;
      }
      WatchReader(&behind);
      const int64_t head = pcm_->PlayHead();
      const Clock::time_point now = Clock::now();
      if (head < 0 && reading < 0 && now >= settleUntil) {
        Sleep(seen, -1ns);
      } else if (head < 0 || now < settleUntil) {
        Sleep(seen, kLook);
      } else {
        // Until the play head has used up a block of the window, nothing is worth doing.
        const int64_t frames = pcm_->Written() - aheadFrames_ + kBlockFrames - head;
        const auto due =
            std::chrono::microseconds(std::max<int64_t>(frames, 0) * 1'000'000 / kSampleRate);
        Sleep(seen, std::clamp<std::chrono::nanoseconds>(due, kLook, 250ms));
      }
    } catch (const std::exception& error) {
      // What was decoded still plays; the sound ends where the damage starts, without a click.
      // A long sound meets the same damage again each time it is played: it is told once.
      pcm_->EndEarly(fadeFrames_);
      if (notice_ && !damaged) notice_(error.what());
      damaged = true;
      atEnd = true;
      if (!windowed || pcm_->KeptWhole()) break;
    }
  }
  if (pace_) pace_();  // once more, so a test can tell that the decoder is done
}

}  // namespace audio::detail
