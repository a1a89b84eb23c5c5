// SPDX-License-Identifier: GPL-3.0-or-later
// Two threads at once, as in the program: the control side and the audio thread, and a sound's
// decoder racing the audio thread's reads. Run under ThreadSanitizer by the tsan preset.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/audio/engine.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using audio::Engine;
using audio::EngineOptions;

// A 16-bit AIFF whose first channel is never zero, so a held (silent) frame shows, and never
// reaches the master limiter's ceiling, so every frame leaves the engine as it is; `frames`
// holds it as the engine mixes it, stereo.
struct File {
  fs::path path;
  std::vector<float> frames;
  int length() const { return static_cast<int>(frames.size() / 2); }
};

File Write(const fs::path& path, int frames, bool silent, int channels = 2) {
  std::vector<short> pcm;
  File file{path, {}};
  for (int i = 0; i < frames; ++i) {
    const short left = silent ? 0 : static_cast<short>(1000 + i * 7 % 27000);
    const short right = silent ? 0 : static_cast<short>(-1000 - i * 13 % 27000);
    pcm.push_back(left);
    if (channels == 2) pcm.push_back(right);
    file.frames.push_back(left / 32768.0f);
    file.frames.push_back((channels == 2 ? right : left) / 32768.0f);
  }
  SF_INFO info{0, 44100, channels, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0, 0};
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  sf_writef_short(f, pcm.data(), frames);
  sf_close(f);
  return file;
}

class AudioRace : public ::testing::Test {
 protected:
  fixture::TestFolder folder_{"ostinova-race"};
  const fs::path& dir_ = folder_.Path();
  Engine engine_{[] {
    EngineOptions options;
    options.output = EngineOptions::Output::Offline;
    options.offlineWaitsForDecoders = false;  // mixes as the audio thread does, never waiting
    return options;
  }()};
};

TEST_F(AudioRace, ControlsHammeredFromAnotherThreadLeaveEveryMixedFrameExact) {
  // One thread plays, stops and turns a silent sound up and down as fast as it can, and
  // renews a looping sound's loop and volume as a polling worker does; the other renders.
  // Every frame must be the loop's frame at that position: the races may change nothing heard.
  const File loop = Write(dir_ / "loop.aif", 3001, false);
  const File quiet = Write(dir_ / "quiet.aif", 2000, true);
  auto looping = engine_.Open(loop.path);
  auto hammered = engine_.Open(quiet.path);
  looping->PlayLooping();
  std::atomic<bool> done{false};
  std::atomic<int64_t> calls{0};
  std::thread control([&] {
    std::minstd_rand random(7);
    while (!done.load(std::memory_order_relaxed)) {
      switch (random() % 6) {
        case 0: hammered->Play(); break;
        case 1: hammered->PlayLooping(); break;
        case 2: hammered->Stop(); break;
        case 3: hammered->Volume(static_cast<int>(random() % 101)); break;
        case 4: (void)hammered->IsPlaying(); break;
        case 5:
          looping->PlayLooping();
          looping->Volume(100);
          if (!looping->IsPlaying()) ADD_FAILURE() << "the loop stopped";
          break;
      }
      calls.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::vector<float> block(2 * 700);
  int64_t played = 0;
  // As many blocks as it takes for the other thread to have had its go, on a busy machine too.
  for (int b = 0; b < 600 || (calls.load() < 20000 && b < 2'000'000); ++b) {
    const int frames = 64 + b * 97 % 600;
    engine_.Render(block.data(), frames);
    for (int i = 0; i < frames; ++i, ++played) {
      const int64_t mixed = played - audio::kMasterDelayFrames;
      const int64_t at = mixed % loop.length();
      ASSERT_EQ(block[2 * i], mixed < 0 ? 0.0f : loop.frames[2 * at]) << "frame " << played;
      ASSERT_EQ(block[2 * i + 1], mixed < 0 ? 0.0f : loop.frames[2 * at + 1]) << "frame " << played;
    }
  }
  done = true;
  control.join();
  EXPECT_GE(calls.load(), 20000);
}

TEST_F(AudioRace, TheBackgroundDecoderRacesTheReaderWithoutASlip) {
  // Rendering starts the moment Open returns and runs as fast as it can, so it may catch up
  // with the decoder; it may hold its place, never skip or repeat a frame. Stereo goes straight
  // from libsndfile into place; mono passes through our own copy, which ThreadSanitizer sees.
  // A long sound played once streams through a window the decoder drops behind the reader.
  for (const bool streamed : {false, true}) {
    for (const int channels : {2, 1}) {
      SCOPED_TRACE(std::to_string(channels) + (streamed ? " streamed" : " whole"));
      const File file =
          Write(dir_ / ("long" + std::to_string(channels) + ".aif"), 300007, false, channels);
      std::unique_ptr<Engine> streaming;
      if (streamed) {
        EngineOptions options;
        options.output = EngineOptions::Output::Offline;
        options.offlineWaitsForDecoders = false;
        options.streamAboveFrames = 0;
        options.streamKeptFrames = 32768;
        options.streamAheadFrames = 32768;
        streaming = std::make_unique<Engine>(options);
      }
      Engine& engine = streamed ? *streaming : engine_;
      auto sound = engine.Open(file.path);
      if (streamed) {
        sound->Play();
      } else {
        sound->PlayLooping();
      }
      const int64_t length = streamed ? file.length() : 2 * int64_t{file.length()} + 5000;
      std::vector<float> out(2 * 512);
      // The output without the master delay's leading silence, cut where the blocks were
      // mixed: a hold fills the end of the block that met it, and the next block goes on.
      std::vector<float> stream;
      int64_t heard = 0, held = 0;
      for (bool first = true; heard < length; first = false) {
        engine.Render(out.data(), 512);
        stream.insert(stream.end(), out.begin() + (first ? 2 * audio::kMasterDelayFrames : 0),
                      out.end());
        if (stream.size() < out.size()) continue;
        const std::vector<float> block(stream.begin(), stream.begin() + 2 * 512);
        stream.erase(stream.begin(), stream.begin() + 2 * 512);
        bool holding = false;
        for (int i = 0; i < 512; ++i) {
          if (block[2 * i] == 0.0f) {
            holding = true;
            ++held;
            continue;
          }
          ASSERT_FALSE(holding) << "a frame after a held one in the same block, at " << heard;
          const int64_t at = heard % file.length();
          ASSERT_EQ(block[2 * i], file.frames[2 * at]) << "frame " << heard;
          ASSERT_EQ(block[2 * i + 1], file.frames[2 * at + 1]) << "frame " << heard;
          ++heard;
        }
        if (holding) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      sound->Stop();
      engine.Render(out.data(), 512);  // its fade-out, before the next one starts
      std::printf("  %d channel(s), %s: %lld frames mixed, %lld held while the decoder caught up\n",
                  channels, streamed ? "streamed" : "whole", static_cast<long long>(heard),
                  static_cast<long long>(held));
    }
  }
}

}  // namespace

namespace {

// Heard on one channel only and never zero there.
fs::path OneSided(const fs::path& path, int frames, int channel) {
  std::vector<short> pcm;
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<short>(1000 + i * 7 % 20000);
    pcm.push_back(channel == 0 ? v : short{0});
    pcm.push_back(channel == 1 ? v : short{0});
  }
  SF_INFO info{0, 44100, 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0, 0};
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  sf_writef_short(f, pcm.data(), frames);
  sf_close(f);
  return path;
}

}  // namespace

TEST_F(AudioRace, ATurnsTwoCommandsNeverLandInDifferentBlocks) {
  // The control side plays (then stops) two sounds in one turn, with a pause between the two
  // commands; the audio thread mixes meanwhile. Each channel carries one sound, so a frame with
  // one channel sounding and the other silent would be a turn split over two blocks.
  // This engine waits for its decoders, and for a turn however long it stays open (an offline
  // render runs far ahead of real time), so a silent channel can only mean a split turn.
  Engine engine{[] {
    EngineOptions options;
    options.output = EngineOptions::Output::Offline;
    options.turnHoldFrames = std::numeric_limits<int64_t>::max();
    return options;
  }()};
  auto left = engine.Open(OneSided(dir_ / "left.aif", 200000, 0));
  auto right = engine.Open(OneSided(dir_ / "right.aif", 200000, 1));
  std::atomic<bool> done{false};
  std::atomic<int> turns{0};
  std::thread control([&] {
    for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
      engine.OpenTurn();
      if (i % 2 == 0) {
        left->Play();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        right->Play();
      } else {
        left->Stop();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        right->Stop();
      }
      const uint64_t turn = engine.CloseTurn();
      while (!done.load(std::memory_order_relaxed) && engine.LastLanding().turn < turn) std::this_thread::yield();
      turns.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::vector<float> block(2 * 512);
  int64_t mixed = 0;
  for (int b = 0; b < 400 || (turns.load() < 200 && b < 2'000'000); ++b) {
    const int frames = 32 + b * 61 % 480;
    engine.Render(block.data(), frames);
    for (int i = 0; i < frames; ++i, ++mixed) {
      ASSERT_EQ(block[2 * i] == 0.0f, block[2 * i + 1] == 0.0f) << "frame " << mixed;
    }
  }
  done = true;
  control.join();
  EXPECT_GE(turns.load(), 200);
  EXPECT_EQ(engine.ForcedLandings(), 0u);
}
