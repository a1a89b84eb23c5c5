// SPDX-License-Identifier: GPL-3.0-or-later
#include "pcm.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "realtime.h"

namespace audio::detail {

Pcm::Pcm(int64_t capacityFrames)
    : chunks_(new std::atomic<float*>[static_cast<size_t>(capacityFrames / kChunkFrames + 2)]()),
      maxChunks_(capacityFrames / kChunkFrames + 2) {}

Pcm::~Pcm() {
  for (int64_t i = 0; i < maxChunks_; ++i) std::free(chunks_[i].load(std::memory_order_relaxed));
}

float* Pcm::ChunkFor(int64_t frame) {
  assert(!OnAudioThread() && "the audio thread never allocates");
  const int64_t index = frame >> kChunkShift;
  if (index >= maxChunks_) return nullptr;
  float* chunk = chunks_[index].load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = static_cast<float*>(std::malloc(sizeof(float) * kChannels * kChunkFrames));
    if (chunk == nullptr) throw std::bad_alloc();
    chunks_[index].store(chunk, std::memory_order_release);
  }
  return chunk;
}

bool Pcm::Append(const float* interleaved, int64_t frames) {
  while (frames > 0) {
    float* chunk = ChunkFor(written_);
    if (chunk == nullptr) return false;
    const int64_t offset = written_ & (kChunkFrames - 1);
    const int64_t n = std::min(frames, kChunkFrames - offset);
    if (interleaved != nullptr) {
      std::memcpy(chunk + offset * kChannels, interleaved, sizeof(float) * kChannels * n);
      interleaved += n * kChannels;
    } else {
      std::memset(chunk + offset * kChannels, 0, sizeof(float) * kChannels * n);
    }
    written_ += n;
    frames -= n;
    available_.store(written_, std::memory_order_release);
  }
  return true;
}

float* Pcm::Room(int64_t* frames) {
  float* chunk = ChunkFor(written_);
  const int64_t offset = written_ & (kChunkFrames - 1);
  *frames = chunk == nullptr ? 0 : kChunkFrames - offset;
  return chunk == nullptr ? nullptr : chunk + offset * kChannels;
}

void Pcm::Commit(int64_t frames) {
  written_ += frames;
  available_.store(written_, std::memory_order_release);
}

void Pcm::Announce(int64_t totalFrames) { total_.store(totalFrames, std::memory_order_release); }

void Pcm::Finish(int64_t totalFrames) {
  if (written_ < totalFrames && !Append(nullptr, totalFrames - written_)) totalFrames = written_;
  // Readers never go past the total, so frames beyond it may be dropped while they read.
  total_.store(totalFrames, std::memory_order_release);
  if (written_ > totalFrames) {
    written_ = totalFrames;
    available_.store(written_, std::memory_order_release);
  }
}

void Pcm::EndEarly(int fadeFrames) {
  float last[kChannels] = {};
  if (written_ > 0) {
    int64_t contiguous = 0;
    const float* frame = Frames(written_ - 1, &contiguous);
    std::copy(frame, frame + kChannels, last);
  }
  float fade[kChannels * 64];
  for (int done = 0; done < fadeFrames;) {
    const int n = std::min(64, fadeFrames - done);
    for (int i = 0; i < n; ++i) {
      const float gain = float(fadeFrames - (done + i) - 1) / float(fadeFrames);
      for (int c = 0; c < kChannels; ++c) fade[i * kChannels + c] = last[c] * gain;
    }
    if (!Append(fade, n)) break;
    done += n;
  }
  total_.store(written_, std::memory_order_release);
}

const float* Pcm::Frames(int64_t first, int64_t* contiguous) const noexcept {
  const int64_t available = Available();
  if (first >= available) {
    *contiguous = 0;
    return nullptr;
  }
  const int64_t offset = first & (kChunkFrames - 1);
  *contiguous = std::min(kChunkFrames - offset, available - first);
  return chunks_[first >> kChunkShift].load(std::memory_order_acquire) + offset * kChannels;
}

}  // namespace audio::detail
