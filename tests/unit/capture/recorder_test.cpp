// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's file: where it begins, what survives a stalled writer, a full disk and a kill.

#include "capture/recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/engine.h"
#include "test_folder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 256;

// Each frame carries a value drawn from its own engine frame, exactly representable in 24 bits,
// so a file read back says which frames it holds; noise-like, so FLAC cannot shrink it away.
float Code(int64_t frame) {
  uint64_t x = static_cast<uint64_t>(frame) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<float>(static_cast<int64_t>(x % 8192) - 4096) / 8192.0f;
}

// Taps the engine frames [from, to) in blocks, as the audio thread would.
void TapFrames(capture::Recorder& recorder, int64_t from, int64_t to, int size = kBlock) {
  std::vector<float> block(size * 2);
  for (int64_t at = from; at < to; at += size) {
    const int n = static_cast<int>(std::min<int64_t>(size, to - at));
    for (int i = 0; i < n; ++i) {
      block[2 * i] = Code(at + i);
      block[2 * i + 1] = -Code(at + i) / 2;
    }
    recorder.Tap(block.data(), n);
  }
}

struct ReadBack {
  bool opened = false;
  SF_INFO info{};
  std::vector<float> samples;
  int64_t Frames() const { return static_cast<int64_t>(samples.size() / 2); }
};

ReadBack Read(const std::filesystem::path& file) {
  ReadBack back;
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &back.info);
  if (f == nullptr) return back;
  back.opened = true;
  std::vector<float> chunk(4096 * 2);
  for (sf_count_t n; (n = sf_readf_float(f, chunk.data(), 4096)) > 0;) {
    back.samples.insert(back.samples.end(), chunk.begin(), chunk.begin() + n * 2);
  }
  sf_close(f);
  return back;
}

// The first index at which the file stops holding consecutive engine frames from `first`,
// or its length when it holds them all.
int64_t MatchesFrom(const ReadBack& back, int64_t first, int64_t fileOffset = 0) {
  for (int64_t i = fileOffset; i < back.Frames(); ++i) {
    const int64_t frame = first + i - fileOffset;
    if (back.samples[2 * i] != Code(frame) || back.samples[2 * i + 1] != -Code(frame) / 2) return i;
  }
  return back.Frames();
}

struct Notices {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
};

// The writer held at its next pass until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void Pass() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

class RecorderFile : public ::testing::TestWithParam<const char*> {
 protected:
  std::filesystem::path File(const std::string& stem = "take") const {
    return folder.Path() / (stem + GetParam());
  }
  fixture::TestFolder folder{"ostinova-recorder"};
};

// --- Where the file begins ---------------------------------------------------------------------

struct StartCase {
  const char* name;
  int64_t tappedBefore;  // frames mixed (and passed to the writer) before the first StartAt
  int64_t startAt;
  int64_t secondStartAt;  // -1: none
  int64_t total;
  int64_t expectFirst;  // -1: nothing recorded, nothing kept
};

TEST_P(RecorderFile, BeginsExactlyAtTheStartFrame) {
  const StartCase cases[] = {
      {"from the first frame", 0, 0, -1, 4000, 0},
      {"mid-block, named ahead", 0, 1000, -1, 4000, 1000},
      {"on a block boundary", 0, 1024, -1, 4000, 1024},
      {"a frame already mixed", 3000, 1000, -1, 4000, 1000},
      {"a frame the writer has half a second behind it", 2 * kRate, kRate + kRate / 2, -1,
       2 * kRate + 4000, kRate + kRate / 2},
      {"a second start changes nothing", 0, 1000, 3000, 4000, 1000},
      {"never started", 4000, -1, -1, 4000, -1},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = File(std::string("start-") + std::to_string(&c - cases));
    Notices notices;
    {
      capture::Recorder recorder(file, kRate, notices.Sink());
      TapFrames(recorder, 0, c.tappedBefore);
      recorder.Flush();  // the writer has seen these frames before it hears of the start
      if (c.startAt >= 0) recorder.StartAt(c.startAt);
      if (c.secondStartAt >= 0) recorder.StartAt(c.secondStartAt);
      TapFrames(recorder, c.tappedBefore, c.total);
    }
    if (c.expectFirst < 0) {
      EXPECT_FALSE(std::filesystem::exists(file)) << "an empty take was kept";
      EXPECT_EQ(notices.lines.size(), 1u);
      continue;
    }
    const ReadBack back = Read(file);
    ASSERT_TRUE(back.opened) << sf_strerror(nullptr);
    EXPECT_EQ(back.info.samplerate, kRate);
    EXPECT_EQ(back.info.channels, 2);
    EXPECT_EQ(back.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    const int64_t expectFrames = c.total - c.expectFirst;
    EXPECT_EQ(back.Frames(), expectFrames);
    EXPECT_EQ(MatchesFrom(back, c.expectFirst), expectFrames);
    EXPECT_TRUE(notices.lines.empty());
  }
}

// The recorder's own count of frames is the engine's: a StartAt given the engine's frame just
// before a press gives a file that is the mix from that frame on, sample for sample.
TEST_P(RecorderFile, HoldsTheEnginesMixFromTheFrameItWasToldOn) {
  const auto tone = folder.Path() / "tone.wav";
  {
    SF_INFO info{0, kRate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0};
    SNDFILE* f = sf_open(tone.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> sine(kRate / 2);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = 0.5f * std::sin(0.0628f * i);
    sf_writef_float(f, sine.data(), static_cast<sf_count_t>(sine.size()));
    sf_close(f);
  }
  std::vector<float> mixed;
  int64_t startFrame = 0;
  {
    capture::Recorder recorder(File(), kRate, nullptr);
    audio::EngineOptions options;
    options.output = audio::EngineOptions::Output::Offline;
    options.tap = [&recorder](const float* block, int frames) { recorder.Tap(block, frames); };
    audio::Engine engine(options);
    auto sound = engine.Open(tone);
    std::vector<float> block(300 * 2);  // blocks of an odd size: the start falls inside one
    auto render = [&](int blocks) {
      for (int i = 0; i < blocks; ++i) {
        engine.Render(block.data(), 300);
        mixed.insert(mixed.end(), block.begin(), block.end());
      }
    };
    render(7);
    startFrame = engine.Frame();
    recorder.StartAt(startFrame);
    sound->Play();
    render(100);
  }
  ASSERT_EQ(startFrame, 2100);
  const ReadBack back = Read(File());
  ASSERT_TRUE(back.opened);
  ASSERT_EQ(back.Frames(), 100 * 300);
  const std::vector<float> expected(mixed.begin() + startFrame * 2, mixed.end());
  ASSERT_EQ(back.samples.size(), expected.size());
  float worst = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    worst = std::max(worst, std::abs(back.samples[i] - expected[i]));
  }
  EXPECT_LE(worst, 1.0f / (1 << 23)) << "off by more than 24-bit rounding";
  EXPECT_NE(back.samples[2 * (audio::kMasterDelayFrames + 1)], 0.0f) << "the sound is not in its first frames";
}

TEST_P(RecorderFile, KindFollowsTheName) {
  {
    capture::Recorder recorder(File(), kRate, nullptr);
    recorder.StartAt(0);
    TapFrames(recorder, 0, kBlock);
  }
  const ReadBack back = Read(File());
  ASSERT_TRUE(back.opened);
  const int major = std::string(GetParam()) == ".wav" ? SF_FORMAT_WAV : SF_FORMAT_FLAC;
  EXPECT_EQ(back.info.format & SF_FORMAT_TYPEMASK, major);
}

// --- A writer that stalls -----------------------------------------------------------------------

TEST_P(RecorderFile, AStalledWriterNeverHoldsTheAudioThreadAndTheLossIsToldOnce) {
  Gate gate;
  Notices notices;
  int64_t lost = 0;
  {
    capture::RecorderOptions options;
    options.ringFrames = 4096;
    options.writerPace = [&gate] { gate.Pass(); };
    capture::Recorder recorder(File(), kRate, notices.Sink(), options);
    recorder.StartAt(0);
    // With the writer held, the ring takes its 4096 frames and every later block is counted
    // lost; a Tap that waited for the writer would never return.
    TapFrames(recorder, 0, 16 * 4096);
    lost = recorder.LostFrames();
    gate.Open();
    recorder.Flush();
    TapFrames(recorder, 16 * 4096, 17 * 4096);
    recorder.Flush();
    TapFrames(recorder, 17 * 4096, 18 * 4096);
  }
  EXPECT_EQ(lost, 15 * 4096);
  ASSERT_EQ(notices.lines.size(), 1u);
  EXPECT_NE(notices.lines[0].find("fell behind"), std::string::npos) << notices.lines[0];
  const ReadBack back = Read(File());
  ASSERT_TRUE(back.opened);
  ASSERT_EQ(back.Frames(), 3 * 4096);
  EXPECT_EQ(MatchesFrom(back, 0), 4096);
  EXPECT_EQ(MatchesFrom(back, 16 * 4096, 4096), 3 * 4096);
}

TEST_P(RecorderFile, WrapsAroundASmallRingWithoutLosingOrMovingAFrame) {
  Notices notices;
  {
    capture::RecorderOptions options;
    options.ringFrames = 4096;
    capture::Recorder recorder(File(), kRate, notices.Sink(), options);
    recorder.StartAt(0);
    // Blocks of 300 frames meet the ring's end mid-block again and again; each batch fits in
    // the ring, and the writer has taken it before the next.
    for (int64_t at = 0; at < 40 * 3000; at += 3000) {
      TapFrames(recorder, at, at + 3000, 300);
      recorder.Flush();
    }
    EXPECT_EQ(recorder.LostFrames(), 0);
  }
  EXPECT_TRUE(notices.lines.empty());
  const ReadBack back = Read(File());
  ASSERT_TRUE(back.opened);
  ASSERT_EQ(back.Frames(), 40 * 3000);
  EXPECT_EQ(MatchesFrom(back, 0), 40 * 3000);
}

// --- A full disk, and a killed program ----------------------------------------------------------

// Runs `record` in a child process and returns its wait status.
template <class Body>
int InChild(Body record) {
  const pid_t child = ::fork();
  if (child == 0) {
    record();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_P(RecorderFile, AFullDiskIsToldOnceAndWhatWasWrittenStaysPlayable) {
  // The file may not grow past this, as on a disk that has filled: the kernel refuses the write.
  constexpr rlim_t kRoom = 256 * 1024;
  const auto file = File();
  const auto report = folder.Path() / "notices.txt";
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kRoom, kRoom};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Notices notices;
    {
      capture::Recorder recorder(file, kRate, notices.Sink());
      recorder.StartAt(0);
      for (int second = 0; second < 4; ++second) {
        TapFrames(recorder, second * kRate, (second + 1) * kRate);
        recorder.Flush();
      }
    }
    if (FILE* out = std::fopen(report.c_str(), "w")) {
      for (const auto& line : notices.lines) std::fprintf(out, "%s\n", line.c_str());
      std::fclose(out);
    }
    ::_exit(static_cast<int>(notices.lines.size()));
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "notices, one a line, in " << report;
  const ReadBack back = Read(file);
  ASSERT_TRUE(back.opened) << sf_strerror(nullptr);
  // Most of the room holds sound, and all of it is the performance from its first frame.
  EXPECT_GT(back.Frames(), static_cast<int64_t>(kRoom / 6 / 4));
  EXPECT_LT(back.Frames(), 4 * kRate);
  EXPECT_EQ(MatchesFrom(back, 0), back.Frames());
}

TEST_P(RecorderFile, AKilledProgramLeavesAPlayableFile) {
  const auto file = File();
  const int status = InChild([&] {
    capture::Recorder recorder(file, kRate, nullptr);
    recorder.StartAt(0);
    TapFrames(recorder, 0, 3 * kRate);
    recorder.Flush();
    ::raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  const ReadBack back = Read(file);
  ASSERT_TRUE(back.opened) << sf_strerror(nullptr);
  RecordProperty("framesLeft", std::to_string(back.Frames()));
  // A WAV holds every frame written; a FLAC encoder still holds its last unfinished block.
  EXPECT_GE(back.Frames(), 3 * kRate - 4608);
  EXPECT_LE(back.Frames(), 3 * kRate);
  EXPECT_EQ(MatchesFrom(back, 0), back.Frames());
}

INSTANTIATE_TEST_SUITE_P(WavAndFlac, RecorderFile, ::testing::Values(".wav", ".flac"),
                         [](const auto& info) { return std::string(info.param + 1); });

// --- A file that cannot be made ------------------------------------------------------------------

TEST(Recorder, AFileThatCannotBeMadeIsRefusedNamingIt) {
  fixture::TestFolder folder("ostinova-recorder");
  const std::filesystem::path cases[] = {
      folder.Path() / "no such folder" / "take.wav",
      folder.Path(),  // a folder, not a file
  };
  for (const auto& file : cases) {
    SCOPED_TRACE(file);
    try {
      capture::Recorder recorder(file, kRate, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const capture::RecorderError& error) {
      EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
    }
  }
}

}  // namespace
