// SPDX-License-Identifier: GPL-3.0-or-later
#include "pcm.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "realtime.h"

namespace audio::detail {

namespace {

// Rounds up to whole chunks, using a shift for the division, so kChunkFrames has to be 1 <<
// kChunkShift: one frame past a chunk boundary counts as two chunks.
int64_t ChunksFor(int64_t frames) {
  return (frames + Pcm::kChunkFrames - 1) >> Pcm::kChunkShift;
}

}  // namespace

// The `()` starts every chunk slot as null, so the destructor and ChunkFor can tell allocated
// chunks from empty ones. Two slots beyond the capacity leave room for a capacity that does not
// end on a chunk boundary.
Pcm::Pcm(int64_t capacityFrames, Sample sample, int64_t keptFrames)
    : sample_(sample),
      chunks_(new std::atomic<char*>[static_cast<size_t>(capacityFrames / kChunkFrames + 2)]()),
      maxChunks_(capacityFrames / kChunkFrames + 2),
      kept_(std::min(keptFrames, maxChunks_ * kChunkFrames)),
      baseChunk_(ChunksFor(kept_)) {
  // The kept prefix is rounded up to whole chunks. Drop and Rewind then never free a chunk that is
  // only partly kept.
  kept_ = baseChunk_ * kChunkFrames;
  Publish();
}

Pcm::~Pcm() {
  // Empty slots hold null, and freeing null does nothing. Chunks that were dropped sit in spare_
  // instead of their slots, so both loops together free each chunk once.
  for (int64_t i = 0; i < maxChunks_; ++i) std::free(chunks_[i].load(std::memory_order_relaxed));
  for (char* chunk : spare_) std::free(chunk);
}

char* Pcm::ChunkFor(int64_t frame) {
  // Writer side only. A dropped chunk from spare_ is reused before malloc is called, so writing,
  // dropping and writing again settles into reusing the same memory.
  assert(!OnAudioThread() && "the audio thread never allocates");
  const int64_t index = frame >> kChunkShift;
  if (index >= maxChunks_) return nullptr;
  char* chunk = chunks_[index].load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    if (!spare_.empty()) {
      chunk = spare_.back();
      spare_.pop_back();
    } else {
      chunk = static_cast<char*>(std::malloc(static_cast<size_t>(FrameBytes() * kChunkFrames)));
      if (chunk == nullptr) throw std::bad_alloc();
    }
    // This release store pairs with the acquire load in Frames, so a reader that finds the pointer
    // also sees it fully set up.
    chunks_[index].store(chunk, std::memory_order_release);
  }
  return chunk;
}

bool Pcm::AppendBytes(const void* interleaved, int64_t frames) {
  const auto* from = static_cast<const char*>(interleaved);
  const int64_t frameBytes = FrameBytes();
  while (frames > 0) {
    char* chunk = ChunkFor(written_);
    // The capacity has run out. The frames copied so far stay written and published.
    if (chunk == nullptr) return false;
    const int64_t offset = written_ & (kChunkFrames - 1);
    const int64_t n = std::min(frames, kChunkFrames - offset);
    // A null source writes silence; Finish pads this way.
    if (from != nullptr) {
      std::memcpy(chunk + offset * frameBytes, from, static_cast<size_t>(frameBytes * n));
      from += n * frameBytes;
    } else {
      std::memset(chunk + offset * frameBytes, 0, static_cast<size_t>(frameBytes * n));
    }
    written_ += n;
    frames -= n;
    // Publishing after each piece makes each chunk readable as soon as it is filled, not only at
    // the end of a long append.
    Publish();
  }
  return true;
}

bool Pcm::Append(const float* interleaved, int64_t frames) {
  assert(sample_ == Sample::Float);
  return AppendBytes(interleaved, frames);
}

bool Pcm::Append(const int16_t* interleaved, int64_t frames) {
  assert(sample_ == Sample::Int16);
  return AppendBytes(interleaved, frames);
}

template <class T>
T* Pcm::Room(int64_t* frames) {
  assert(sizeof(T) * kChannels == static_cast<size_t>(FrameBytes()));
  // The caller writes straight into the current chunk, up to its end, and then calls Commit. At
  // capacity the result is null with zero frames.
  char* chunk = ChunkFor(written_);
  const int64_t offset = written_ & (kChunkFrames - 1);
  *frames = chunk == nullptr ? 0 : kChunkFrames - offset;
  return chunk == nullptr ? nullptr : reinterpret_cast<T*>(chunk + offset * FrameBytes());
}
template float* Pcm::Room<float>(int64_t*);
template int16_t* Pcm::Room<int16_t>(int64_t*);

void Pcm::Commit(int64_t frames) {
  // Nothing checks the count, so it must not exceed what Room reported.
  written_ += frames;
  Publish();
}

// Lets readers learn the length before the frames have arrived.
void Pcm::Announce(int64_t totalFrames) { total_.store(totalFrames, std::memory_order_release); }

void Pcm::Finish(int64_t totalFrames) {
  // For example, with 100 frames written and a total of 120, 20 silent frames are appended. If the
  // capacity cannot hold them, the total shrinks to what was written.
  if (written_ < totalFrames && !AppendBytes(nullptr, totalFrames - written_))
    totalFrames = written_;
  // Readers never go past the total, so frames beyond it may be dropped while they read.
  total_.store(totalFrames, std::memory_order_release);
  // With 130 frames written and a total of 120, the extra 10 are cut. The total is stored first,
  // so no reader was ever allowed to reach them.
  if (written_ > totalFrames) {
    written_ = totalFrames;
    Publish();
  }
}

void Pcm::EndEarly(int fadeFrames) {
  // If the last frame has already been dropped, the fade starts from silence.
  float last[kChannels] = {};
  if (written_ > 0) {
    int64_t contiguous = 0;
    if (sample_ == Sample::Int16) {
      const int16_t* frame = Frames<int16_t>(written_ - 1, &contiguous);
      for (int c = 0; c < kChannels && frame != nullptr; ++c) last[c] = frame[c];
    } else if (const float* frame = Frames<float>(written_ - 1, &contiguous)) {
      std::copy(frame, frame + kChannels, last);
    }
  }
  float fade[kChannels * 64];
  int16_t fade16[kChannels * 64];
  for (int done = 0; done < fadeFrames;) {
    const int n = std::min(64, fadeFrames - done);
    for (int i = 0; i < n; ++i) {
      // The gain reaches exactly zero on the last frame. For example, with 4 fade frames the gains
      // are 0.75, 0.5, 0.25 and 0.
      const float gain = float(fadeFrames - (done + i) - 1) / float(fadeFrames);
      for (int c = 0; c < kChannels; ++c) {
        fade[i * kChannels + c] = last[c] * gain;
        fade16[i * kChannels + c] = static_cast<int16_t>(std::lround(last[c] * gain));
      }
    }
    // Both buffers are filled in each pass, and only the one matching the sample format is
    // appended. A full store ends the fade early.
    if (!AppendBytes(sample_ == Sample::Int16 ? static_cast<const void*>(fade16) : fade, n)) break;
    done += n;
  }
  // With zero fade frames this simply ends the sound where writing stopped.
  total_.store(written_, std::memory_order_release);
}

int64_t Pcm::WindowStart() const noexcept {
  // The high bits of window_ hold the first readable chunk and the low bits hold the frames
  // available. The kept prefix stays readable, so the start is never below it.
  return std::max(kept_, static_cast<int64_t>(window_.load() >> kFrameBits) << kChunkShift);
}

bool Pcm::ReadersIn(int64_t firstChunk, int64_t endChunk) const noexcept {
  const uint64_t word = reading_.load();
  const auto first = static_cast<int64_t>(word >> 32);
  const auto last = static_cast<int64_t>(word & 0xFFFFFFFF);
  // A first chunk past the last chunk means nobody is reading.
  return first <= last && first < endChunk && last >= firstChunk;
}

// Both moves below shrink the window first and look for readers after: a reader says where it
// reads before it looks at the window, so either it sees the smaller window or the writer sees
// it, and puts the window back.
void Pcm::Drop(int64_t frame) {
  // Chunks in the kept prefix are never dropped.
  const int64_t first = std::max(baseChunk_, kept_ >> kChunkShift);
  // The chunk being written stays, and so does everything from the first a reader reads on.
  int64_t end = std::min(frame >> kChunkShift, written_ >> kChunkShift);
  if (const int64_t reading = ReadingFrom(); reading >= 0)
    end = std::min(end, reading >> kChunkShift);
  if (end <= first || ReadersIn(first, end)) return;
  window_.store(Window(written_, end));
  if (ReadersIn(first, end)) {
    Publish();
    return;
  }
  for (int64_t i = first; i < end; ++i) {
    // Freed chunks go to spare_ rather than to free, so ChunkFor can reuse them.
    spare_.push_back(chunks_[i].load(std::memory_order_relaxed));
    chunks_[i].store(nullptr, std::memory_order_relaxed);
  }
  baseChunk_ = end;
}

bool Pcm::Rewind() {
  const int64_t first = std::max(baseChunk_, kept_ >> kChunkShift);
  const int64_t end = ChunksFor(written_);
  if (written_ <= kept_) return true;
  if (ReadersIn(first, end)) return false;
  // Readers now see only the kept prefix, and writing starts again right after it.
  window_.store(Window(kept_, kept_ >> kChunkShift));
  if (ReadersIn(first, end)) {
    Publish();
    return false;
  }
  for (int64_t i = first; i < end; ++i) {
    // Empty slots are skipped.
    if (char* chunk = chunks_[i].load(std::memory_order_relaxed)) spare_.push_back(chunk);
    chunks_[i].store(nullptr, std::memory_order_relaxed);
  }
  written_ = kept_;
  baseChunk_ = kept_ >> kChunkShift;
  return true;
}

bool Pcm::Has(int64_t first, int64_t end) const noexcept {
  if (end <= first) return true;
  const uint64_t word = window_.load();
  const auto available = static_cast<int64_t>(word & kFrameMask);
  const int64_t base = static_cast<int64_t>(word >> kFrameBits) << kChunkShift;
  if (end > available) return false;
  // A range is readable if nothing has been dropped, if it lies wholly in the kept prefix, or if
  // it starts at or after the first chunk still held.
  return base <= kept_ || end <= kept_ || first >= base;
}

template <class T>
const T* Pcm::Frames(int64_t first, int64_t* contiguous) const noexcept {
  const uint64_t word = window_.load();
  const auto available = static_cast<int64_t>(word & kFrameMask);
  const int64_t base = static_cast<int64_t>(word >> kFrameBits) << kChunkShift;
  // The dropped gap lies between the kept prefix and the base; frames there read as missing.
  if (first >= available || (first >= kept_ && first < base)) {
    *contiguous = 0;
    return nullptr;
  }
  const int64_t offset = first & (kChunkFrames - 1);
  *contiguous = std::min(kChunkFrames - offset, available - first);
  const char* chunk = chunks_[first >> kChunkShift].load(std::memory_order_acquire);
  return reinterpret_cast<const T*>(chunk) + offset * kChannels;
}
template const float* Pcm::Frames<float>(int64_t, int64_t*) const noexcept;
template const int16_t* Pcm::Frames<int16_t>(int64_t, int64_t*) const noexcept;

int64_t Pcm::ReadingFrom() const noexcept {
  const uint64_t word = reading_.load();
  const auto first = static_cast<int64_t>(word >> 32);
  // The reader's first frame is returned rounded down to its chunk, or -1 when nobody reads.
  return first <= static_cast<int64_t>(word & 0xFFFFFFFF) ? first << kChunkShift : -1;
}

void Pcm::Reading(int64_t first, int64_t end, int64_t playHead) noexcept {
  playHead_.store(playHead, std::memory_order_release);
  // When the kept prefix covers the whole capacity, Drop and Rewind find nothing to free, so the
  // range need not be announced.
  if (kept_ >= maxChunks_ * kChunkFrames) return;  // nothing is ever dropped
  first = std::max(first, kept_);
  const uint64_t word = end <= first ? kNoChunks
                                     : static_cast<uint64_t>(first >> kChunkShift) << 32 |
                                           static_cast<uint64_t>((end - 1) >> kChunkShift);
  // The store happens only when the range changes, which spares the audio thread a shared write on
  // every call.
  if (reading_.load(std::memory_order_relaxed) != word) reading_.store(word);
}

}  // namespace audio::detail
