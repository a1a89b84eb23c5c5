// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace capture {

namespace {

// The writer wakes this often while recording; the ring holds a hundred times as much.
constexpr auto kWriterPeriod = std::chrono::milliseconds(50);

bool EndsWithFlac(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".flac";
}

std::string Seconds(int64_t frames, int sampleRate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / sampleRate);
  return text;
}

}  // namespace

struct Recorder::SndFile {
  SNDFILE* handle = nullptr;
  ~SndFile() {
    if (handle != nullptr) sf_close(handle);
  }
};

Recorder::Recorder(std::filesystem::path file, int sampleRate,
                   std::function<void(const std::string&)> notice, RecorderOptions options)
    : file_(std::move(file)),
      sampleRate_(sampleRate),
      notice_(std::move(notice)),
      options_(std::move(options)),
      capacity_(std::bit_ceil(static_cast<uint64_t>(std::max(options_.ringFrames, 1024)))),
      // Zeroed here, so the audio thread never meets a fresh page.
      ring_(std::make_unique<float[]>(capacity_ * 2)),
      sndfile_(std::make_unique<SndFile>()) {
  SF_INFO info{};
  info.samplerate = sampleRate_;
  info.channels = 2;
  info.format = (EndsWithFlac(file_) ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
  sndfile_->handle = sf_open(file_.c_str(), SFM_WRITE, &info);
  if (sndfile_->handle == nullptr) {
    throw RecorderError("cannot record to " + file_.string() + ": " + sf_strerror(nullptr));
  }
  // The header is rewritten after every write, so the file is whole wherever the program stops.
  sf_command(sndfile_->handle, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  // The master limiter keeps the mix inside full scale; a stray peak clips rather than wraps.
  sf_command(sndfile_->handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  writer_ = std::thread([this] { WriterLoop(); });
}

Recorder::~Recorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

void Recorder::Tap(const float* interleavedStereo, int frames) noexcept {
  if (frames <= 0) return;
  const uint64_t head = head_.load(std::memory_order_relaxed);
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  const auto count = static_cast<uint64_t>(frames);
  if (head - tail + count > capacity_) {
    // Only this thread adds to the two counts, so they hold this block's engine frame exactly.
    const uint64_t frame = head + lostEarly_.load(std::memory_order_relaxed) +
                           lostRecording_.load(std::memory_order_relaxed);
    const int64_t start = startAt_.load(std::memory_order_acquire);
    auto& lost = frame + count > static_cast<uint64_t>(start) ? lostRecording_ : lostEarly_;
    lost.fetch_add(count, std::memory_order_relaxed);
    return;
  }
  const uint64_t at = head & (capacity_ - 1);
  const uint64_t first = std::min(count, capacity_ - at);
  std::memcpy(&ring_[at * 2], interleavedStereo, first * 2 * sizeof(float));
  std::memcpy(&ring_[0], interleavedStereo + first * 2, (count - first) * 2 * sizeof(float));
  head_.store(head + count, std::memory_order_release);
}

void Recorder::StartAt(int64_t engineFrame) noexcept {
  int64_t notYet = kNotStarted;
  startAt_.compare_exchange_strong(notYet, std::max<int64_t>(engineFrame, 0),
                                   std::memory_order_acq_rel);
}

int64_t Recorder::LostFrames() const {
  return static_cast<int64_t>(lostEarly_.load(std::memory_order_relaxed) +
                              lostRecording_.load(std::memory_order_relaxed));
}

void Recorder::Flush() {
  std::unique_lock lock(mutex_);
  const uint64_t pass = ++passesAsked_;
  wake_.notify_all();
  flushed_.wait(lock, [&] { return passesDone_ >= pass; });
}

void Recorder::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, kWriterPeriod, [&] { return stopping_ || passesAsked_ > passesDone_; });
    const bool last = stopping_;
    const uint64_t asked = passesAsked_;
    lock.unlock();
    Drain();
    if (last) Close();
    lock.lock();
    passesDone_ = asked;
    flushed_.notify_all();
    if (last) return;
  }
}

void Recorder::Drain() {
  if (options_.writerPace) options_.writerPace();
  const uint64_t head = head_.load(std::memory_order_acquire);
  uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (!started_) {
    const int64_t start = startAt_.load(std::memory_order_acquire);
    if (start == kNotStarted) {
      // Keep a second in reach of a StartAt that names a frame already mixed.
      const auto keep = std::min<uint64_t>(capacity_ / 2, static_cast<uint64_t>(sampleRate_));
      if (head - tail > keep) tail_.store(head - keep, std::memory_order_release);
      return;
    }
    started_ = true;
    const uint64_t early = lostEarly_.load(std::memory_order_relaxed);
    const auto frame = static_cast<uint64_t>(start);
    firstIndex_ = frame > early ? frame - early : 0;
  }
  // Frames before the start, or after a failed write, are passed over.
  tail = std::max(tail, std::min(firstIndex_, head));
  if (!sndfile_) tail = head;
  while (tail < head) {
    const uint64_t at = tail & (capacity_ - 1);
    const uint64_t count = std::min(head - tail, capacity_ - at);
    Write(&ring_[at * 2], static_cast<int64_t>(count));
    tail += count;
  }
  tail_.store(tail, std::memory_order_release);

  const uint64_t lost = lostRecording_.load(std::memory_order_relaxed);
  if (lost > 0 && !lossReported_) {
    lossReported_ = true;
    if (notice_) {
      notice_("recording " + file_.string() + ": the writer fell behind at " +
              Seconds(written_, sampleRate_) + " and " +
              Seconds(static_cast<int64_t>(lost), sampleRate_) +
              " of the performance is missing from the file");
    }
  }
}

void Recorder::Close() {
  const bool open = sndfile_ != nullptr;
  sndfile_.reset();
  // No start press, no performance: an empty FLAC is not even a valid file, so neither is kept.
  if (open && !started_) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    if (notice_) notice_("nothing was played, so " + file_.string() + " was not kept");
  }
}

void Recorder::Write(const float* frames, int64_t count) {
  if (!sndfile_) return;
  const sf_count_t done = sf_writef_float(sndfile_->handle, frames, count);
  if (done > 0) written_ += done;
  if (done != count) Fail(sf_strerror(sndfile_->handle));
}

void Recorder::Fail(const std::string& reason) {
  // Closing rewrites the header for what did reach the disk, so that much stays playable.
  sndfile_.reset();
  if (notice_) {
    notice_("recording " + file_.string() + " stopped at " + Seconds(written_, sampleRate_) + ": " +
            reason + "; the performance goes on");
  }
}

}  // namespace capture
