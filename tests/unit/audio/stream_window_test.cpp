// SPDX-License-Identifier: GPL-3.0-or-later
// The samples of a long sound kept as a head and a window: what a reader reads is never taken
// from under it, and the decoding thread keeps the window ahead of the play head and no bigger.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/decoder.h"
#include "platform/audio/pcm.h"
#include "test_folder.h"

namespace {

using audio::detail::Decoder;
using audio::detail::Loader;
using audio::detail::Pcm;
using audio::detail::Sample;

constexpr int64_t kChunk = Pcm::kChunkFrames;

// A different value at every frame and channel, so a frame out of place shows.
int16_t Value(int64_t frame, int channel) {
  return static_cast<int16_t>((frame * 3 + channel * 1001) % 65536 - 32768);
}

std::vector<int16_t> Frames(int64_t first, int64_t count) {
  std::vector<int16_t> out;
  for (int64_t i = first; i < first + count; ++i) {
    out.push_back(Value(i, 0));
    out.push_back(Value(i, 1));
  }
  return out;
}

// Whether the frames from `first` read back as written.
bool Holds(const Pcm& pcm, int64_t first, int64_t count) {
  for (int64_t done = 0; done < count;) {
    int64_t contiguous = 0;
    const int16_t* in = pcm.Frames<int16_t>(first + done, &contiguous);
    if (in == nullptr) return false;
    for (int64_t i = 0; i < contiguous && done < count; ++i, ++done) {
      if (in[2 * i] != Value(first + done, 0) || in[2 * i + 1] != Value(first + done, 1))
        return false;
    }
  }
  return true;
}

TEST(StreamWindow, WhatAReaderReadsIsNeverDroppedAndTheHeadStays) {
  Pcm pcm(8 * kChunk, Sample::Int16, kChunk);
  ASSERT_TRUE(pcm.Append(Frames(0, 6 * kChunk).data(), 6 * kChunk));

  // The play head is in chunk 3: the chunks it has passed go, the kept head stays.
  pcm.Reading(3 * kChunk + 10, 3 * kChunk + 600, 3 * kChunk + 10);
  pcm.Drop(5 * kChunk);
  EXPECT_EQ(pcm.WindowStart(), 3 * kChunk);
  EXPECT_TRUE(pcm.Has(0, kChunk));
  EXPECT_TRUE(pcm.Has(3 * kChunk, 6 * kChunk));
  EXPECT_FALSE(pcm.Has(2 * kChunk, 2 * kChunk + 1));
  EXPECT_FALSE(pcm.Has(kChunk - 10, kChunk + 10)) << "a range across the gap";
  EXPECT_TRUE(Holds(pcm, 0, kChunk));
  EXPECT_TRUE(Holds(pcm, 3 * kChunk, 3 * kChunk));

  // Restarted: the new play head reads the head while the old one ramps away in chunk 3.
  pcm.Reading(0, 3 * kChunk + 820, 0);
  EXPECT_FALSE(pcm.Rewind());
  EXPECT_TRUE(Holds(pcm, 3 * kChunk, 3 * kChunk));
  pcm.Reading(220, 220 + 512, 220);
  ASSERT_TRUE(pcm.Rewind());
  EXPECT_EQ(pcm.Available(), kChunk);
  EXPECT_EQ(pcm.Written(), kChunk);
  EXPECT_TRUE(Holds(pcm, 0, kChunk));

  // Written again, the frames after the head are the file's once more.
  ASSERT_TRUE(pcm.Append(Frames(kChunk, 2 * kChunk).data(), 2 * kChunk));
  EXPECT_TRUE(Holds(pcm, 0, 3 * kChunk));
}

TEST(StreamWindow, TheDecoderKeepsItsWindowAheadOfThePlayHeadAndNoMore) {
  fixture::TestFolder folder("ostinova-stream");
  constexpr int64_t kLength = 12 * kChunk + 999;
  const auto path = folder.Path() / "text.aif";
  SF_INFO info{0, 44100, 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0, 0};
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_short(f, Frames(0, kLength).data(), kLength);
  sf_close(f);

  constexpr int64_t kAhead = 2 * kChunk;
  auto decoder = std::make_unique<Decoder>(path);
  auto pcm = std::make_shared<Pcm>(decoder->Capacity(), decoder->Stored(), kChunk);
  ASSERT_EQ(pcm->Stored(), Sample::Int16);
  ASSERT_TRUE(decoder->Step(*pcm, 8192));
  Loader loader(std::move(decoder), pcm, {}, {}, 220, kAhead, {});
  auto waitFor = [&](auto ready) {
    for (int guard = 0; guard < 20000 && !ready(); ++guard) {
      loader.Wake();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return ready();
  };

  int64_t most = 0;
  for (int64_t head = 0; head < kLength; head += 4096) {
    const int64_t end = std::min(head + 4096, kLength);
    pcm->Reading(head, end, head);
    ASSERT_TRUE(waitFor([&] { return pcm->Has(head, end); })) << "frame " << head;
    ASSERT_TRUE(Holds(*pcm, head, end - head)) << "frame " << head;
    most = std::max(most, pcm->Available() - pcm->WindowStart());
  }
  EXPECT_EQ(pcm->Total(), kLength);
  // The window, the chunk the play head is in, and a block decoded past the window's end.
  EXPECT_LE(most, kAhead + kChunk + 8192);

  // Back to the start: the head is there at once, and the rest comes again behind it.
  pcm->Reading(0, 512, 0);
  EXPECT_TRUE(Holds(*pcm, 0, kChunk));
  ASSERT_TRUE(
      waitFor([&] { return pcm->WindowStart() == kChunk && pcm->Has(kChunk, 3 * kChunk); }));
  EXPECT_TRUE(Holds(*pcm, 0, 3 * kChunk));
}

}  // namespace
