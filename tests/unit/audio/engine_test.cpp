// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/output.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using audio::Engine;
using audio::EngineOptions;

constexpr int kRate = 44100;
constexpr int kRamp = 220;  // the engine's 5 ms ramp
// What leaves the engine was mixed this many frames earlier; below -1 dBFS, that is all the
// master limiter changes.
constexpr int kDelay = audio::kMasterDelayFrames;

EngineOptions Options(EngineOptions::Output output) {
  EngineOptions options;
  options.output = output;
  return options;
}

// Interleaved stereo frames, as the mixer hands them out.
using Frames = std::vector<float>;

// A stereo 16-bit sound, kept as the floats libsndfile will read back.
struct Source {
  std::vector<short> pcm;
  int frames() const { return static_cast<int>(pcm.size() / 2); }
  float at(int frame, int channel) const { return pcm[2 * frame + channel] / 32768.0f; }
};

Source Sine(int frames, double hz, double amplitude, int rate = kRate) {
  Source s;
  for (int i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * hz * i / rate);
    s.pcm.push_back(static_cast<short>(std::lround(v * 32767)));
    s.pcm.push_back(static_cast<short>(std::lround(-v * 16000)));
  }
  return s;
}

// Distinct values at every frame, so a slip of a single frame shows.
Source Ramp(int frames) {
  Source s;
  for (int i = 0; i < frames; ++i) {
    s.pcm.push_back(static_cast<short>(i * 7 % 30000 - 15000));
    s.pcm.push_back(static_cast<short>(15000 - i * 13 % 30000));
  }
  return s;
}

class AudioTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const Source& s, int rate = kRate,
                 int format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16) {
    const fs::path path = dir_ / name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return path;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
      std::vector<float> v(s.pcm.begin(), s.pcm.end());
      for (float& x : v) x /= 32768.0f;
      sf_writef_float(f, v.data(), s.frames());
    } else {
      sf_writef_short(f, s.pcm.data(), s.frames());
    }
    sf_close(f);
    return path;
  }

  fs::path WriteBytes(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static Frames Render(Engine& engine, int frames) {
    Frames out(2 * static_cast<size_t>(frames));
    engine.Render(out.data(), frames);
    return out;
  }

  // The largest difference between neighbouring samples of one channel.
  static float LargestStep(const Frames& f, int channel) {
    float step = 0;
    for (size_t i = 2 + channel; i < f.size(); i += 2) step = std::max(step, std::abs(f[i] - f[i - 2]));
    return step;
  }

  static Frames Concat(const Frames& a, const Frames& b) {
    Frames out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  Engine engine_{Options(EngineOptions::Output::Offline)};
  fixture::TestFolder folder_{"ostinova-audio"};
  const fs::path& dir_ = folder_.Path();
};

TEST_F(AudioTest, LoopRepeatsBitExactlyAcrossSeams) {
  const Source src = Ramp(1000);
  auto sound = engine_.Open(Write("loop.aif", src));
  sound->Volume(100);
  sound->PlayLooping();
  // Blocks of 333 put the seams at different places inside a block.
  Frames out;
  for (int i = 0; i < 14; ++i) out = Concat(out, Render(engine_, 333));
  EXPECT_EQ(Frames(out.begin(), out.begin() + 2 * kDelay), Frames(2 * kDelay, 0.0f));
  for (int i = 0; i + kDelay < 14 * 333; ++i) {
    ASSERT_EQ(out[2 * (i + kDelay)], src.at(i % 1000, 0)) << "frame " << i;
    ASSERT_EQ(out[2 * (i + kDelay) + 1], src.at(i % 1000, 1)) << "frame " << i;
  }
}

// The window's beat and progress are drawn from this: it must be where the mix really is.
TEST_F(AudioTest, PlayPositionFollowsTheMixedPlayHeadAcrossSeamsAndStops) {
  auto sound = engine_.Open(Write("loop.aif", Ramp(1000)));
  EXPECT_EQ(sound->Length(), 1000);
  EXPECT_EQ(sound->PlayPosition(), -1) << "a sound never played has no play head";
  sound->PlayLooping();
  struct Step {
    int frames;
    int64_t position;
  };
  for (const Step& step : {Step{333, 333}, Step{333, 666}, Step{500, 166}, Step{834, 0}}) {
    Render(engine_, step.frames);
    EXPECT_EQ(sound->PlayPosition(), step.position) << "after " << step.frames << " more frames";
  }
  sound->Stop();
  EXPECT_EQ(sound->PlayPosition(), -1) << "stopped, whatever the last block saw";
  Render(engine_, 256);
  EXPECT_EQ(sound->PlayPosition(), -1);

  sound->Play();
  Render(engine_, 400);
  EXPECT_EQ(sound->PlayPosition(), 400);
  Render(engine_, 700);
  EXPECT_EQ(sound->PlayPosition(), -1) << "a play-once at its end";
}

TEST_F(AudioTest, StopRampsToSilenceWithoutAStep) {
  // 441 Hz: the stop lands on the crest, where a hard cut would step by the whole amplitude.
  const Source src = Sine(4410, 441, 0.5);
  auto sound = engine_.Open(Write("sine.aif", src));
  sound->PlayLooping();
  Frames out = Render(engine_, 1025);
  sound->Stop();
  EXPECT_FALSE(sound->IsPlaying());
  out = Concat(out, Render(engine_, 600));
  Frames whole(src.pcm.begin(), src.pcm.end());
  for (float& x : whole) x /= 32768.0f;
  for (int c = 0; c < 2; ++c) {
    // The ramp itself adds at most amplitude/220 per frame, a hair above the sine's own step.
    EXPECT_LE(LargestStep(out, c), LargestStep(whole, c) * 1.01f) << "channel " << c;
  }
  for (int i = 1025 + kRamp + kDelay; i < 1625; ++i) {
    ASSERT_EQ(out[2 * i], 0.0f) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], 0.0f) << "frame " << i;
  }
  EXPECT_NE(out[2 * (1025 + kDelay)], 0.0f);  // the ramp starts where the sound was, not at zero
}

TEST_F(AudioTest, PlayAgainRestartsFromTheStartAndFadesTheOldPlaying) {
  const Source src = Sine(44100, 441, 0.5);
  auto sound = engine_.Open(Write("sine.aif", src));
  sound->Play();
  const Frames before = Render(engine_, 1025);
  sound->Play();
  EXPECT_TRUE(sound->IsPlaying());
  Frames heard = Concat(before, Render(engine_, 1000));
  heard = Concat(heard, Render(engine_, kDelay));
  // The 1000 frames mixed after the second Play, as they left the master stage.
  const Frames after(heard.begin() + 2 * (1025 + kDelay), heard.end());
  // What remains after taking away the new playing is the old one, fading out within the ramp.
  Frames tail(after.size());
  for (int i = 0; i < 1000; ++i) {
    for (int c = 0; c < 2; ++c) tail[2 * i + c] = after[2 * i + c] - src.at(i, c);
  }
  for (int i = 0; i < 1000; ++i) {
    for (int c = 0; c < 2; ++c) {
      const float old = src.at(1025 + i, c);
      const float gain = std::max(0.0f, 1.0f - float(i) / kRamp);
      ASSERT_LE(std::abs(tail[2 * i + c]), std::abs(old) * gain + 1e-6f) << "frame " << i;
      if (i >= kRamp) {
        ASSERT_EQ(after[2 * i + c], src.at(i, c)) << "frame " << i;
      }
    }
  }
  Frames oldOnly(heard.begin() + 2 * (1024 + kDelay), heard.begin() + 2 * (1025 + kDelay));
  oldOnly.insert(oldOnly.end(), tail.begin(), tail.end());
  Frames whole(src.pcm.begin(), src.pcm.end());
  for (float& x : whole) x /= 32768.0f;
  EXPECT_LE(LargestStep(oldOnly, 0), LargestStep(whole, 0) * 1.01f);
}

TEST_F(AudioTest, IsPlayingFollowsPlayStopAndTheEndOfAPlayOnce) {
  auto sound = engine_.Open(Write("short.aif", Ramp(500)));
  EXPECT_FALSE(sound->IsPlaying());
  sound->Stop();  // on a silent sound: nothing
  EXPECT_FALSE(sound->IsPlaying());

  sound->Play();
  EXPECT_TRUE(sound->IsPlaying());  // before the audio thread has seen anything
  Render(engine_, 499);
  EXPECT_TRUE(sound->IsPlaying());
  Render(engine_, 1);
  EXPECT_FALSE(sound->IsPlaying());  // the last frame is mixed
  const Frames after = Render(engine_, kDelay + 10);
  EXPECT_NE(after[2 * kDelay - 2], 0.0f);  // and leaves the master stage in the delay's time
  EXPECT_EQ(Frames(after.begin() + 2 * kDelay, after.end()), Frames(20, 0.0f));

  // The end of an earlier playing never ends a newer one.
  sound->Play();
  Render(engine_, 490);
  sound->Play();
  Render(engine_, 20);
  EXPECT_TRUE(sound->IsPlaying());
  Render(engine_, 479);
  EXPECT_TRUE(sound->IsPlaying());
  Render(engine_, 1);
  EXPECT_FALSE(sound->IsPlaying());

  sound->PlayLooping();
  Render(engine_, 5000);
  EXPECT_TRUE(sound->IsPlaying());
  sound->Stop();
  EXPECT_FALSE(sound->IsPlaying());
  sound->Play();
  sound->Stop();  // before any frame was rendered
  EXPECT_FALSE(sound->IsPlaying());
  Render(engine_, 1000);
  EXPECT_FALSE(sound->IsPlaying());
}

TEST_F(AudioTest, PlayLoopingOnALoopingSoundChangesNothingAudible) {
  const fs::path file = Write("loop.aif", Ramp(700));
  Engine renewed{Options(EngineOptions::Output::Offline)};
  auto once = engine_.Open(file);
  auto again = renewed.Open(file);
  once->PlayLooping();
  for (int block = 0; block < 20; ++block) {
    // As a polling worker does on every turn.
    again->Volume(100);
    again->PlayLooping();
    ASSERT_EQ(Render(engine_, 256), Render(renewed, 256)) << "block " << block;
  }
}

TEST_F(AudioTest, VolumeIsLinearGainAppliedWithARamp) {
  const Source src = Ramp(3000);
  auto sound = engine_.Open(Write("ramp.aif", src));
  EXPECT_EQ(sound->Volume(), 100);
  sound->Volume(70);
  EXPECT_EQ(sound->Volume(), 70);
  sound->Play();
  Frames out = Render(engine_, 1000);
  for (int i = 0; i + kDelay < 1000; ++i) {
    ASSERT_EQ(out[2 * (i + kDelay)], src.at(i, 0) * 0.7f) << "frame " << i;
  }

  // A change while playing glides over the ramp and then holds exactly.
  sound->Volume(100);
  out = Concat(out, Render(engine_, 1000));
  const float* changed = out.data() + 2 * (1000 + kDelay);
  for (int i = 0; i < kRamp; ++i) {
    const float gain = changed[2 * i] / src.at(1000 + i, 0);
    ASSERT_GT(gain, 0.7f - 1e-4f);
    ASSERT_LT(gain, 1.0f + 1e-4f);
  }
  for (int i = kRamp; i + kDelay < 1000; ++i) {
    ASSERT_EQ(changed[2 * i], src.at(1000 + i, 0)) << "frame " << i;
  }

  sound->Volume(150);
  EXPECT_EQ(sound->Volume(), 100);
  sound->Volume(-5);
  EXPECT_EQ(sound->Volume(), 0);
}

TEST_F(AudioTest, SoundsMixAndAMonoFileFillsBothChannels) {
  Source mono;
  for (int i = 0; i < 400; ++i) mono.pcm.push_back(static_cast<short>(i * 50 - 10000));
  const fs::path monoPath = dir_ / "mono.aif";
  SF_INFO info{0, kRate, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0, 0};
  SNDFILE* f = sf_open(monoPath.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_short(f, mono.pcm.data(), 400);
  sf_close(f);
  const Source stereo = Ramp(400);
  auto a = engine_.Open(monoPath);
  auto b = engine_.Open(Write("b.aif", stereo));
  a->Play();
  b->Play();
  const Frames out = Render(engine_, 400 + kDelay);
  for (int i = 0; i < 400; ++i) {
    const float m = mono.pcm[i] / 32768.0f;
    ASSERT_FLOAT_EQ(out[2 * (i + kDelay)], m + stereo.at(i, 0));
    ASSERT_FLOAT_EQ(out[2 * (i + kDelay) + 1], m + stereo.at(i, 1));
  }
}

TEST_F(AudioTest, AnotherRateIsConvertedOnceToTheExactLength) {
  // 0.1 s of 1 kHz at 48 kHz must become 4410 frames of 1 kHz, not 4800 frames of 919 Hz.
  auto sound = engine_.Open(Write("48k.aif", Sine(4800, 1000, 0.5, 48000), 48000));
  sound->Play();
  Frames out = Render(engine_, 4409);
  EXPECT_TRUE(sound->IsPlaying());
  out = Concat(out, Render(engine_, 1));
  EXPECT_FALSE(sound->IsPlaying());
  int crossings = 0;
  for (int i = 500; i < 4000; ++i) crossings += (out[2 * i - 2] < 0) != (out[2 * i] < 0);
  EXPECT_NEAR(crossings, 2 * 1000 * 3500 / kRate, 2);  // 2 per cycle over 3500 frames

  // Looped, its period is exactly those 4410 frames.
  sound->PlayLooping();
  Render(engine_, kRamp);
  const Frames a = Render(engine_, 4410);
  const Frames b = Render(engine_, 4410);
  EXPECT_EQ(a, b);
}

TEST_F(AudioTest, Mp3LengthIsCountedAndItPlaysToItsLastFrame) {
  const Source src = Sine(kRate * 8, 330, 0.4);  // long enough to decode in the background
  const fs::path path = Write("long.mp3", src, kRate, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  Frames reference;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  float buf[2 * 4096];
  for (sf_count_t n; (n = sf_readf_float(f, buf, 4096)) > 0;) reference.insert(reference.end(), buf, buf + 2 * n);
  sf_close(f);
  const int frames = static_cast<int>(reference.size() / 2);
  ASSERT_GT(frames, 0);

  auto sound = engine_.Open(path);
  sound->Play();
  // Rendering can outrun the background decoder; the sound then waits, it never skips.
  Frames out;
  for (int guard = 0; sound->IsPlaying() && guard < 10000; ++guard) {
    out = Concat(out, Render(engine_, 4096));
    if (out.size() > reference.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(sound->IsPlaying());
  out = Concat(out, Render(engine_, kDelay));  // its last frames, still in the master stage
  // Its end comes exactly after its last frame: the rest of the block is silent.
  size_t last = out.size();
  while (last > 0 && out[last - 1] == 0.0f) --last;
  ASSERT_GE(last, 2000u);
  const size_t refLast = reference.size() - 2000;
  std::vector<float> tail(out.begin() + (last - 2000), out.begin() + last);
  size_t refEnd = reference.size();
  while (refEnd > 0 && reference[refEnd - 1] == 0.0f) --refEnd;
  EXPECT_EQ(tail, std::vector<float>(reference.begin() + (refEnd - 2000), reference.begin() + refEnd));
  EXPECT_GE(out.size(), reference.size());
  (void)refLast;
}

// The master stage: whatever the voices add up to, -1 dBFS is never passed; below it, the
// sum leaves exactly as it was mixed, only kDelay frames later.
constexpr float kCeiling = 0.891250938f;  // -1 dBFS

double Dbfs(float peak) {
  return 20 * std::log10(double(peak));
}

// A stereo 32-bit float WAV: a file may hold any float, not-a-number included.
fs::path WriteFloat(const fs::path& path, const Frames& frames) {
  SF_INFO info{0, kRate, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0};
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (f != nullptr) {
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / 2));
    sf_close(f);
  }
  return path;
}

TEST_F(AudioTest, TheMasterStageNeverPassesMinusOneDbfs) {
  Frames damaged(2 * 8000);
  for (int i = 0; i < 8000; ++i) damaged[2 * i] = damaged[2 * i + 1] = std::sin(i * 0.05f);
  const float wild[] = {NAN, INFINITY, -INFINITY, 1e30f, -3.0f};
  for (int k = 0; k < 5; ++k) damaged[2 * (1000 + 1500 * k) + k % 2] = wild[k];
  const fs::path files[] = {
      Write("full-441.aif", Sine(22050, 441, 1.0)), Write("full-443.aif", Sine(22050, 443, 1.0)),
      Write("full-97.aif", Sine(22050, 97, 1.0)),   Write("full-1234.aif", Sine(22050, 1234, 1.0)),
      WriteFloat(dir_ / "damaged.wav", damaged),
  };
  const struct {
    const char* name;
    std::vector<int> sounds;
  } cases[] = {
      {"two full-scale sines beating", {0, 1}},
      {"four full-scale sines, 12 dB over", {0, 1, 2, 3}},
      {"not-a-number, infinities and a huge sample beside a full-scale sine", {4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frames tapped;
    EngineOptions options = Options(EngineOptions::Output::Offline);
    options.tap = [&](const float* f, int n) { tapped.insert(tapped.end(), f, f + 2 * n); };
    Engine engine{options};
    std::vector<std::shared_ptr<audio::Sound>> sounds;
    for (int i : c.sounds) sounds.push_back(engine.Open(files[i]));
    for (auto& sound : sounds) sound->Play();
    Frames out;
    for (int block = 0; block < 25; ++block) out = Concat(out, Render(engine, 441));
    float peak = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;
      peak = std::max(peak, std::abs(out[i]));
    }
    EXPECT_LE(peak, kCeiling);
    EXPECT_GT(Dbfs(peak), -1.5) << "it limits the sum, it does not silence it";
    EXPECT_EQ(tapped, out) << "the tap hears the limited sum";
  }
}

TEST_F(AudioTest, BelowTheCeilingTheMasterStageOnlyDelays) {
  // A loud burst first, then quiet: once the gain has come back it is exactly one again.
  Source burstThenQuiet = Sine(4410, 441, 1.0);
  const Source quiet = Sine(80000, 330, 0.3);
  burstThenQuiet.pcm.insert(burstThenQuiet.pcm.end(), quiet.pcm.begin(), quiet.pcm.end());
  const struct {
    const char* name;
    Source source;
    int exactFrom;  // the frame from which the output is the file, delayed
  } cases[] = {
      {"a -6 dBFS sine", Sine(20000, 441, 0.5012), 0},
      {"a sine a hair under the ceiling", Sine(20000, 441, 0.891), 0},
      {"quiet after a full-scale burst", burstThenQuiet, 4410 + kRate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine{Options(EngineOptions::Output::Offline)};
    auto sound = engine.Open(Write("quiet.aif", c.source));
    sound->Play();
    Frames out;
    while (out.size() < 2 * size_t(c.source.frames() + kDelay))
      out = Concat(out, Render(engine, 441));
    float inPeak = 0, outPeak = 0;
    for (int i = c.exactFrom; i < c.source.frames(); ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(out[2 * (i + kDelay) + ch], c.source.at(i, ch)) << "frame " << i;
        inPeak = std::max(inPeak, std::abs(c.source.at(i, ch)));
        outPeak = std::max(outPeak, std::abs(out[2 * (i + kDelay) + ch]));
      }
    }
    EXPECT_EQ(outPeak, inPeak);
    if (c.exactFrom == 0) {
      EXPECT_EQ(Frames(out.begin(), out.begin() + 2 * kDelay), Frames(2 * kDelay, 0.0f));
    }
  }
  auto sound = engine_.Open(Write("minus6.aif", Sine(20000, 441, 0.5012)));
  sound->Play();
  const Frames out = Render(engine_, 20000);
  float peak = 0;
  for (float x : out) peak = std::max(peak, std::abs(x));
  EXPECT_NEAR(Dbfs(peak), -6.0, 0.005);
  EXPECT_EQ(engine_.MasterGain(), 1.0f);
}

TEST_F(AudioTest, TheMasterGainGlidesAndIsTheSameInBlocksOfAnySize) {
  // Two voices of a level that steps from quiet to far over the ceiling and back: the sum is
  // known at every frame, so out / sum is the gain itself.
  Source steps;
  const auto level = [&](int frames, short value) {
    for (int i = 0; i < frames; ++i) steps.pcm.insert(steps.pcm.end(), {value, value});
  };
  level(3000, 8192);  // 0.25 each, 0.5 summed
  level(300, 32440);  // 0.99 each, 1.98 summed: 6.9 dB over
  level(600, 8192);
  level(3000, 32440);
  level(50000, 8192);
  const fs::path file = Write("steps.aif", steps);
  Engine whole{Options(EngineOptions::Output::Offline)};
  std::vector<std::shared_ptr<audio::Sound>> sounds;
  for (Engine* engine : {&whole, &engine_}) {
    for (int voice = 0; voice < 2; ++voice) sounds.push_back(engine->Open(file));
  }
  for (auto& sound : sounds) sound->Play();
  const int total = steps.frames() + kDelay;
  const Frames reference = Render(whole, total);

  // Every size the outputs use, and the awkward ones around the look-ahead.
  const int sizes[] = {1, 63, 64, 65, 441, 256, 7, 512, 129, 1000};
  Frames cut;
  float lowest = 1;
  for (int k = 0; int(cut.size() / 2) < total; ++k) {
    cut = Concat(cut, Render(engine_, std::min(sizes[k % 10], total - int(cut.size() / 2))));
    lowest = std::min(lowest, engine_.MasterGain());
  }
  ASSERT_EQ(cut, reference);

  const auto gainAt = [&](int i) { return reference[2 * (i + kDelay)] / (2 * steps.at(i, 0)); };
  float previous = 1, largestStep = 0;
  for (int i = 0; i < steps.frames(); ++i) {
    ASSERT_LE(reference[2 * (i + kDelay)], kCeiling) << "frame " << i;
    largestStep = std::max(largestStep, std::abs(gainAt(i) - previous));
    previous = gainAt(i);
  }
  EXPECT_LE(largestStep, 1.0f / kDelay) << "a glide over the look-ahead, never a jump";
  EXPECT_NEAR(lowest, kCeiling / (2 * steps.at(3000, 0)), 1e-4);
  // The glide fills the look-ahead: it starts no earlier, and it has landed by the loud frame
  // itself, so the ceiling is kept by the gain, not cut by the last resort.
  EXPECT_EQ(gainAt(3000 - kDelay - 1), 1.0f);
  EXPECT_LT(gainAt(3000 - kDelay), 1.0f);
  EXPECT_NEAR(gainAt(3000), lowest, 1e-4);
  EXPECT_EQ(previous, 1.0f) << "released to exactly one";
  EXPECT_EQ(engine_.MasterGain(), 1.0f);
  // Between the two loud stretches the gain is on its way back: neither home at once nor stuck.
  const float between = reference[2 * (3800 + kDelay)] / (2 * steps.at(3800, 0));
  EXPECT_GT(between, lowest + 0.02f);
  EXPECT_LT(between, 0.99f);
}

// Holds a sound's background decoder at the start of each block until the test lets it through.
class DecoderGate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    const int me = ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || granted_ >= me; });
  }
  // Lets one more block through and waits until the decoder is back at the gate, done with it.
  void Step() {
    std::unique_lock lock(mutex_);
    ++granted_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || arrived_ > granted_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0, granted_ = 0;
  bool open_ = false;
};

// An engine whose decoders wait at a gate; the gate opens before the engine goes.
struct GatedEngine {
  explicit GatedEngine(std::function<void(const std::string&)> notice = {},
                       EngineOptions options = Options(EngineOptions::Output::Offline)) {
    options.decoderPace = [this] { gate.Pass(); };
    options.offlineWaitsForDecoders = false;
    options.notice = std::move(notice);
    engine = std::make_unique<Engine>(options);
  }
  ~GatedEngine() {
    gate.Open();
    engine.reset();
  }
  DecoderGate gate;
  std::unique_ptr<Engine> engine;
};

constexpr int kHeadFrames = 8192;   // decoded by Open
constexpr int kDecodeBlock = 8192;  // decoded per step of the background decoder

std::vector<float> DecodeWhole(const fs::path& path) {
  std::vector<float> frames;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return frames;
  float buf[2 * 4096];
  for (sf_count_t n; (n = sf_readf_float(f, buf, 4096)) > 0;) frames.insert(frames.end(), buf, buf + 2 * n);
  sf_close(f);
  return frames;
}

TEST_F(AudioTest, LoopSeamStaysExactWithTheDecoderJustInTime) {
  // The decoder gets each block only when the play head is about to need it, so the play head
  // reaches the end of the file just as its last frames are decoded: the wrap must still go
  // from the last frame to the first with nothing between, for a PCM file (length from its
  // header) and an MP3 (length counted as it decodes).
  const fs::path files[] = {
      Write("long.aif", Ramp(5 * kDecodeBlock + 1234)),
      Write("long.mp3", Sine(6 * kDecodeBlock + 777, 330, 0.4), kRate, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III),
  };
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<float> reference = DecodeWhole(file);
    const int length = static_cast<int>(reference.size() / 2);
    ASSERT_GT(length, kHeadFrames);
    ASSERT_NE((length - kHeadFrames) % kDecodeBlock, 0) << "pick a length that ends inside a block";
    GatedEngine gated;
    auto sound = gated.engine->Open(file);
    sound->PlayLooping();
    int64_t decoded = kHeadFrames, played = 0;
    constexpr int kBlock = 512;
    while (played < 2 * int64_t{length} + 3 * kBlock) {
      if (decoded < length && played + kBlock > decoded) {
        gated.gate.Step();
        decoded += kDecodeBlock;
      }
      const Frames out = Render(*gated.engine, kBlock);
      for (int i = 0; i < kBlock; ++i, ++played) {
        const int64_t mixed = played - kDelay;
        const float left = mixed < 0 ? 0.0f : reference[2 * (mixed % length)];
        const float right = mixed < 0 ? 0.0f : reference[2 * (mixed % length) + 1];
        ASSERT_EQ(out[2 * i], left) << "frame " << played;
        ASSERT_EQ(out[2 * i + 1], right) << "frame " << played;
      }
    }
  }
}

TEST_F(AudioTest, APlayHeadThatCatchesItsDecoderHoldsItsPlace) {
  // A decoder far behind (a stalled disk): the sound goes silent where its decoded frames end
  // and goes on from the very next frame once there are more; nothing is skipped or repeated.
  const Source src = Ramp(4 * kDecodeBlock + 100);
  GatedEngine gated;
  auto sound = gated.engine->Open(Write("held.aif", src));
  sound->Play();
  const Frames first = Render(*gated.engine, kHeadFrames + 1000);
  for (int i = 0; i < kHeadFrames; ++i)
    ASSERT_EQ(first[2 * (i + kDelay)], src.at(i, 0)) << "frame " << i;
  for (int i = kHeadFrames + kDelay; i < kHeadFrames + 1000; ++i)
    ASSERT_EQ(first[2 * i], 0.0f) << "frame " << i;
  EXPECT_TRUE(sound->IsPlaying());
  gated.gate.Step();
  const Frames next = Render(*gated.engine, kDecodeBlock);
  for (int i = 0; i < kDelay; ++i) ASSERT_EQ(next[2 * i], 0.0f) << "frame " << i;  // the hold's end
  for (int i = 0; i + kDelay < kDecodeBlock; ++i) {
    ASSERT_EQ(next[2 * (i + kDelay)], src.at(kHeadFrames + i, 0)) << "frame " << kHeadFrames + i;
    ASSERT_EQ(next[2 * (i + kDelay) + 1], src.at(kHeadFrames + i, 1))
        << "frame " << kHeadFrames + i;
  }
}

TEST_F(AudioTest, DamageFurtherInTheFileEndsTheSoundThereWithAFade) {
  // The file is cut while the sound plays its head: Open had nothing to complain of, so the
  // sound plays what is there, fades out over the ramp instead of clicking, and ends.
  const Source src = Sine(200000, 441, 0.5);
  const fs::path file = Write("cut.aif", src);
  std::mutex mutex;
  std::vector<std::string> notices;
  GatedEngine gated([&](const std::string& line) {
    std::lock_guard lock(mutex);
    notices.push_back(line);
  });
  auto sound = gated.engine->Open(file);
  sound->Play();
  const auto header = fs::file_size(file) - 4 * uint64_t(src.frames());
  constexpr int kKept = 50000;
  fs::resize_file(file, header + 4 * kKept);
  for (int guard = 0; guard < 100; ++guard) {
    gated.gate.Step();
    std::lock_guard lock(mutex);
    if (!notices.empty()) break;
  }
  Frames out;
  for (int guard = 0; sound->IsPlaying() && guard < 200; ++guard) out = Concat(out, Render(*gated.engine, 1024));
  EXPECT_FALSE(sound->IsPlaying());
  out = Concat(out, Render(*gated.engine, 1024));
  for (int i = 0; i < kKept; ++i) {
    ASSERT_EQ(out[2 * (i + kDelay)], src.at(i, 0)) << "frame " << i;
    ASSERT_EQ(out[2 * (i + kDelay) + 1], src.at(i, 1)) << "frame " << i;
  }
  for (size_t i = 2 * (kKept + kRamp + kDelay); i < out.size(); ++i)
    ASSERT_EQ(out[i], 0.0f) << "sample " << i;
  Frames whole(src.pcm.begin(), src.pcm.end());
  for (float& x : whole) x /= 32768.0f;
  for (int c = 0; c < 2; ++c) EXPECT_LE(LargestStep(out, c), LargestStep(whole, c) * 1.01f) << "channel " << c;
  std::lock_guard lock(mutex);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("cut.aif"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("truncated"), std::string::npos) << notices[0];
}

TEST_F(AudioTest, FilesThatGiveNoSoundThrowLoadErrorNamingTheFile) {
  const fs::path good = Write("good.aif", Ramp(1000));
  std::string whole;
  {
    std::ifstream in(good, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::create_directory(dir_ / "folder.aif");
  fs::create_symlink(dir_ / "gone.aif", dir_ / "dangling.aif");
  const struct {
    fs::path file;
    const char* reason;
  } cases[] = {
      {dir_ / "missing.aif", "no such file"},
      {WriteBytes("empty.aif", ""), "empty"},
      {WriteBytes("truncated.aif", whole.substr(0, whole.size() - 1000)), "truncated"},
      {WriteBytes("garbage.aif", std::string(5000, '\x5a')), ""},
      {WriteBytes("header-only.aif", whole.substr(0, 54)), ""},
      {dir_ / "folder.aif", "folder"},
      {dir_ / "dangling.aif", "link"},
  };
  for (const auto& c : cases) {
    try {
      engine_.Open(c.file);
      ADD_FAILURE() << c.file << " opened";
    } catch (const audio::LoadError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.file.filename().string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
  EXPECT_NO_THROW(engine_.Open(good));
}

TEST_F(AudioTest, SoundsAndEnginesMayGoInEitherOrder) {
  const fs::path file = Write("s.aif", Ramp(300));
  {
    Engine engine{Options(EngineOptions::Output::Offline)};
    auto sound = engine.Open(file);
    sound->PlayLooping();
    Render(engine, 100);
    sound.reset();  // dropped while playing: fades, then its voice is given back
    Frames out = Render(engine, 1000);
    EXPECT_EQ(Frames(out.begin() + 2 * (kRamp + kDelay), out.end()),
              Frames(2 * (1000 - kRamp - kDelay), 0.0f));
  }
  std::shared_ptr<audio::Sound> survivor;
  {
    Engine engine{Options(EngineOptions::Output::Silent)};
    survivor = engine.Open(file);
    survivor->PlayLooping();
  }
  survivor->Stop();
  EXPECT_FALSE(survivor->IsPlaying());
}

TEST_F(AudioTest, WithoutADeviceTheSilentOutputKeepsTimeAndSaysSoOnce) {
  // SDL's dummy driver opens, but plays to nothing and keeps no true time.
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<std::string> notices;
  std::mutex mutex;
  EngineOptions options = Options(EngineOptions::Output::Device);
  options.notice = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    notices.push_back(line);
  };
  Engine engine{options};
  EXPECT_EQ(engine.OutputName(), "silent");
  auto sound = engine.Open(Write("tenth.aif", Ramp(kRate / 10)));
  sound->Play();
  EXPECT_TRUE(sound->IsPlaying());
  // Ends by itself, as it would on a device (generous bound: this checks liveness, not time).
  for (int i = 0; i < 500 && sound->IsPlaying(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(sound->IsPlaying());
  std::lock_guard lock(mutex);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("silent"), std::string::npos) << notices[0];
}

}  // namespace

namespace {

// A sound heard on one channel only, never zero there, so the mix shows which sound plays when.
Source OneSided(int frames, int channel) {
  Source s;
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<short>(1000 + i * 7 % 20000);
    s.pcm.push_back(channel == 0 ? v : short{0});
    s.pcm.push_back(channel == 1 ? v : short{0});
  }
  return s;
}

}  // namespace

TEST_F(AudioTest, ATurnsCommandsLandTogetherAtOneBlockAndSayWhere) {
  auto left = engine_.Open(Write("left.aif", OneSided(60000, 0)));
  auto right = engine_.Open(Write("right.aif", OneSided(60000, 1)));
  EXPECT_EQ(engine_.LastLanding().turn, 0u);

  // A block is mixed between the turn's two commands: neither sounds until the turn closes.
  engine_.OpenTurn();
  left->Play();
  const Frames held = Render(engine_, 256);
  right->Play();
  EXPECT_EQ(engine_.CloseTurn(), 1u);
  EXPECT_EQ(LargestStep(held, 0) + LargestStep(held, 1), 0.0f) << "silent while the turn was open";
  const Frames landed = Render(engine_, 256);
  EXPECT_EQ(landed[2 * kDelay], OneSided(1, 0).at(0, 0));
  EXPECT_EQ(landed[2 * kDelay + 1], OneSided(1, 1).at(0, 1));
  EXPECT_EQ(engine_.LastLanding().turn, 1u);
  EXPECT_EQ(engine_.LastLanding().frame, 256);

  // Two turns closed before a block land together, at that block; an empty turn lands too.
  engine_.OpenTurn();
  left->Stop();
  engine_.CloseTurn();
  engine_.OpenTurn();
  EXPECT_EQ(engine_.CloseTurn(), 3u);
  Render(engine_, 100);
  EXPECT_EQ(engine_.LastLanding().turn, 3u);
  EXPECT_EQ(engine_.LastLanding().frame, 512);

  // A turn held open too long (a stalled handler) lands as it stands rather than hold the
  // sound back without end, and is counted.
  engine_.OpenTurn();
  right->Stop();
  Frames out;
  for (int i = 0; i < 23; ++i) out = Concat(out, Render(engine_, 1024));
  EXPECT_EQ(engine_.ForcedLandings(), 1u);
  EXPECT_NE(out[2 * (22527 + kDelay) + 1], 0.0f) << "held for half a second, to the block after it";
  EXPECT_EQ(out[2 * (22528 + kRamp + kDelay) + 1], 0.0f) << "then stopped";
  engine_.CloseTurn();
  Render(engine_, 64);
  EXPECT_EQ(engine_.LastLanding().turn, 4u);
}

namespace {

// Renders `total` frames in blocks of `block`.
Frames RenderInBlocks(Engine& engine, int64_t total, int block) {
  Frames out(2 * static_cast<size_t>(total));
  for (int64_t done = 0; done < total;) {
    const int n = static_cast<int>(std::min<int64_t>(block, total - done));
    engine.Render(out.data() + 2 * done, n);
    done += n;
  }
  return out;
}

}  // namespace

TEST_F(AudioTest, ATurnForAFrameLandsExactlyThereInBlocksOfAnySize) {
  const fs::path leftFile = Write("left.aif", OneSided(30000, 0));
  const fs::path rightFile = Write("right.aif", OneSided(30000, 1));
  // Both turns are closed before a frame is mixed: the later turn's commands must not reach
  // the earlier one's frame, and each lands mid-block where its frame falls.
  struct Case {
    int block;
    int64_t play;  // left and right start here
    int64_t stop;  // left stops here
  };
  const Case cases[] = {
      {64, 64 * 10, 64 * 20 + 32},     // a block's first frame; the middle of one
      {256, 256 * 4 + 255, 256 * 9},   // a block's last frame; a first
      {1000, 1500, 1999},              // the middle; the last frame
      {1024, 1024 * 2 + 1, 1024 * 2 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.block) + ", play at " + std::to_string(c.play) +
                 ", stop at " + std::to_string(c.stop));
    const int64_t total = c.stop + 4 * kRamp + kDelay;

    // The same commands given between blocks that end exactly at those frames.
    Engine plain{Options(EngineOptions::Output::Offline)};
    auto pLeft = plain.Open(leftFile);
    auto pRight = plain.Open(rightFile);
    Frames expected = Render(plain, static_cast<int>(c.play));
    pLeft->Play();
    pRight->Play();
    expected = Concat(expected, Render(plain, static_cast<int>(c.stop - c.play)));
    pLeft->Stop();
    expected = Concat(expected, Render(plain, static_cast<int>(total - c.stop)));

    Engine engine{Options(EngineOptions::Output::Offline)};
    auto left = engine.Open(leftFile);
    auto right = engine.Open(rightFile);
    engine.OpenTurn();
    left->Play();
    right->Play();
    engine.CloseTurn(c.play);
    engine.OpenTurn();
    left->Stop();
    engine.CloseTurn(c.stop);
    const Frames out = RenderInBlocks(engine, total, c.block);

    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(out[2 * (c.play + kDelay) - 1], 0.0f);
    EXPECT_EQ(out[2 * (c.play + kDelay) + 1], OneSided(1, 1).at(0, 1));
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "sample " << i;
    EXPECT_EQ(engine.LastLanding().turn, 2u);
    EXPECT_EQ(engine.LastLanding().frame, c.stop);
  }
}

TEST_F(AudioTest, TurnsForFramesAlreadyMixedOrBeforeAnEarlierTurnLandInOrder) {
  auto left = engine_.Open(Write("left.aif", OneSided(30000, 0)));
  auto right = engine_.Open(Write("right.aif", OneSided(30000, 1)));
  Render(engine_, 1000);

  // Past: the next block's first frame.
  engine_.OpenTurn();
  left->Play();
  EXPECT_EQ(engine_.CloseTurn(500), 1u);
  Frames out = Render(engine_, 256);
  EXPECT_EQ(engine_.LastLanding().turn, 1u);
  EXPECT_EQ(engine_.LastLanding().frame, 1000);
  EXPECT_NE(out[2 * kDelay], 0.0f);

  // A plain turn, and one for an earlier frame, after a turn for frame 2000 wait for it.
  engine_.OpenTurn();
  left->Stop();
  engine_.CloseTurn(2000);
  engine_.OpenTurn();
  right->Play();
  engine_.CloseTurn();
  engine_.OpenTurn();
  right->Volume(50);
  engine_.CloseTurn(1500);
  out = Render(engine_, 744);  // to frame 2000
  EXPECT_EQ(engine_.LastLanding().turn, 1u);
  for (size_t i = 1; i < out.size(); i += 2) ASSERT_EQ(out[i], 0.0f) << "right at " << i / 2;
  out = Render(engine_, 512);
  EXPECT_EQ(engine_.LastLanding().turn, 4u);
  EXPECT_EQ(engine_.LastLanding().frame, 2000);
  EXPECT_EQ(out[2 * kDelay + 1], OneSided(1, 1).at(0, 1) * 0.5f);
}

TEST_F(AudioTest, TheLiveEngineLandsATurnAtItsFrameAsTheOfflineOneDoes) {
  const fs::path file = Write("left.aif", OneSided(20000, 0));
  // The silent output mixes on its own thread, in real time; the tap keeps what it mixed.
  constexpr int64_t kKept = 3 * kRate;
  Frames kept(2 * kKept);
  std::atomic<int64_t> keptFrames{0};
  EngineOptions options = Options(EngineOptions::Output::Silent);
  options.bufferFrames = 64;
  options.tap = [&](const float* frames, int count) {
    const int64_t at = keptFrames.load(std::memory_order_relaxed);
    const int64_t n = std::min<int64_t>(count, kKept - at);
    std::copy_n(frames, 2 * n, kept.begin() + 2 * at);
    keptFrames.store(at + n, std::memory_order_release);
  };
  Engine live{options};
  auto sound = live.Open(file);
  // A tenth of a second ahead: far more than a block, however loaded the machine.
  const int64_t landAt = live.Frame() + kRate / 10 + 17;
  live.OpenTurn();
  sound->Play();
  live.CloseTurn(landAt);
  const int64_t total = landAt + 2000;
  while (keptFrames.load(std::memory_order_acquire) < total) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(live.LastLanding().frame, landAt);

  Engine offline{Options(EngineOptions::Output::Offline)};
  auto same = offline.Open(file);
  offline.OpenTurn();
  same->Play();
  offline.CloseTurn(landAt);
  const Frames expected = RenderInBlocks(offline, total, 1024);
  for (int64_t i = 0; i < 2 * total; ++i) ASSERT_EQ(kept[i], expected[i]) << "sample " << i;
}

namespace {

// A device whose server starts the stream late: it pulls only when the test says, on the test's
// thread, as a sound server's callback would.
class HeldDevice final : public audio::detail::Device {
 public:
  using Device::Device;
  bool Ok() const override { return true; }
  const std::string& Error() const override { return name_; }
  const std::string& Driver() const override { return name_; }
  bool Lost() const override { return false; }
  void PullBlock(float* out, int frames) { Pull(out, frames); }

 private:
  std::string name_ = "held";
};

}  // namespace

TEST_F(AudioTest, PressesBeforeTheDevicePullsKeepTheirDistancesAndItBeginsWithoutAClick) {
  constexpr int kBlock = 256;
  constexpr int64_t kKept = 20 * kRate;
  Frames kept(2 * kKept);
  std::atomic<int64_t> keptFrames{0};
  std::atomic<HeldDevice*> device{nullptr};
  EngineOptions options = Options(EngineOptions::Output::Device);
  options.bufferFrames = kBlock;
  options.tap = [&](const float* frames, int count) {
    const int64_t at = keptFrames.load(std::memory_order_relaxed);
    const int64_t n = std::min<int64_t>(count, kKept - at);
    std::copy_n(frames, 2 * n, kept.begin() + 2 * at);
    keptFrames.store(at + n, std::memory_order_release);
  };
  options.device = [&](audio::detail::Core& core, int frames) {
    auto held = std::make_unique<HeldDevice>(core, frames);
    device = held.get();
    return held;
  };
  Engine engine{options};
  EXPECT_EQ(engine.OutputName(), "held");
  EXPECT_FALSE(engine.Heard());
  // A sine of a whole number of periods a second loops without a seam; its own largest step
  // between two frames is small beside a jump from silence into it.
  auto tone = engine.Open(Write("tone.aif", Sine(kRate, 441, 0.8)));
  auto other = engine.Open(Write("other.aif", Sine(kRate, 882, 0.1)));

  // Two presses 50 ms apart, before the device has pulled a single block.
  auto press = [&](audio::Sound& sound) {
    engine.OpenTurn();
    sound.PlayLooping();
    return engine.CloseTurn();
  };
  const uint64_t toneTurn = press(*tone);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t otherTurn = press(*other);

  // The server starts pulling; the device takes over and the presses land from its first frame.
  Frames heard;
  std::vector<int64_t> starts;  // each live block's first engine frame
  Frames block(2 * kBlock);
  for (int i = 0; i < 4000 && starts.size() < 16; ++i) {
    device.load()->PullBlock(block.data(), kBlock);
    if (std::any_of(block.begin(), block.end(), [](float v) { return v != 0.0f; })) {
      // Only the device mixes: the block it just pulled ends at the engine's frame.
      starts.push_back(engine.Frame() - kBlock);
      heard.insert(heard.end(), block.begin(), block.end());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(starts.size(), 16u) << "the device never took over";
  EXPECT_TRUE(engine.Heard());
  for (size_t b = 1; b < starts.size(); ++b) EXPECT_EQ(starts[b], starts[b - 1] + kBlock);
  EXPECT_EQ(engine.LandedAt(toneTurn), starts[0]) << "the first press at the device's first frame";
  // At least a fifth of the 50 ms between them.
  EXPECT_GE(engine.LandedAt(otherTurn) - engine.LandedAt(toneTurn), kRate / 20 / 5)
      << "two presses made apart landed together";
  ASSERT_GE(keptFrames.load(std::memory_order_acquire), starts.back() + kBlock);
  // What the device plays is the mix, frame for frame, once faded in; the fade never goes past it.
  for (int i = 0; i < 8 * kBlock; ++i) {
    for (int c = 0; c < 2; ++c) {
      const float mixed = kept[2 * (starts[0] + i) + c];
      const float played = heard[2 * i + c];
      if (i >= kRamp) {
        ASSERT_EQ(played, mixed) << "frame " << i << " of the device's";
      } else {
        ASSERT_LE(std::abs(played), std::abs(mixed)) << "frame " << i << " of the device's";
      }
    }
  }
  // No click: from its silence into the sound, no step larger than the tone's own.
  const Frames seam = Concat(Frames(2 * kBlock, 0.0f), heard);
  const Frames mix(kept.begin() + 2 * starts[0], kept.begin() + 2 * (starts.back() + kBlock));
  EXPECT_LE(LargestStep(seam, 0), LargestStep(mix, 0) * 1.1f);
  EXPECT_LE(LargestStep(seam, 1), LargestStep(mix, 1) * 1.1f);
}

namespace {

// Long sounds played once are kept as a head and a window ahead of the play head. These use a
// window of one chunk (0.74 s) after a head of one, so a few seconds of sound cross it often.
constexpr int kChunk = 32768;

EngineOptions SmallWindow(EngineOptions options = Options(EngineOptions::Output::Offline)) {
  options.streamAboveFrames = 0;
  options.streamKeptFrames = kChunk;
  options.streamAheadFrames = kChunk;
  return options;
}

// What a performer does with the spoken text: plays it, starts it again, stops it, plays it
// once more to its end; then loops it, which keeps it whole from there on. In odd blocks.
Frames PlayTheTextAround(Engine& engine, const fs::path& file, int length) {
  auto sound = engine.Open(file);
  Frames out;
  auto render = [&](int frames) {
    for (int done = 0; done < frames; done += 511) {
      Frames block(2 * static_cast<size_t>(std::min(511, frames - done)));
      engine.Render(block.data(), static_cast<int>(block.size() / 2));
      out.insert(out.end(), block.begin(), block.end());
    }
  };
  sound->Volume(71);
  sound->Play();
  render(length / 2 + 1000);
  sound->Play();  // from the start again, the old playing ramped away under it
  render(3 * kChunk);
  sound->Stop();
  render(1000);
  sound->Play();
  render(length + 2000);
  sound->PlayLooping();
  render(2 * length + 3000);
  return out;
}

}  // namespace

TEST_F(AudioTest, ALongSoundThroughASmallWindowSoundsAsTheWholeFile) {
  // Held whole (the default engine: these are far shorter than its threshold) and streamed
  // through the small window, the same performance must come out the same to the bit: a PCM
  // file seeks, an MP3 and a file at another rate decode again from their start.
  constexpr int kLength = 7 * kChunk + 777;
  Frames mono(2 * kLength);
  const Source sine = Sine(kLength, 330, 0.4);
  for (int i = 0; i < kLength; ++i) mono[2 * i] = mono[2 * i + 1] = sine.at(i, 0);
  const fs::path files[] = {
      Write("text.aif", Ramp(kLength)),
      Write("text.mp3", sine, kRate, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III),
      Write("text-48k.aif", Sine(kLength * 48 / 44, 330, 0.4, 48000), 48000),
  };
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const int length = static_cast<int>(DecodeWhole(file).size() / 2);
    Engine whole{Options(EngineOptions::Output::Offline)};
    const Frames expected = PlayTheTextAround(whole, file, length);
    Engine streamed{SmallWindow()};
    const Frames out = PlayTheTextAround(streamed, file, length);
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "sample " << i;
    EXPECT_EQ(streamed.DecodersBehind(), 0u);
  }
  // An MP3's length is counted long before its end is played, for a view that follows it.
  {
    Engine streamed{SmallWindow()};
    auto sound = streamed.Open(files[1]);
    sound->Play();
    Render(streamed, 4096);
    for (int guard = 0; guard < 5000 && sound->Length() < 0; ++guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(sound->Length(), static_cast<int64_t>(DecodeWhole(files[1]).size() / 2));
    EXPECT_LT(sound->PlayPosition(), kChunk);
  }
  // The whole file, as libsndfile reads it, is what was played the first time to its end.
  const std::vector<float> ramp = DecodeWhole(files[0]);
  Engine streamed{SmallWindow()};
  auto sound = streamed.Open(files[0]);
  sound->Play();
  const Frames out = Render(streamed, kLength + kDelay);
  EXPECT_EQ(Frames(out.begin() + 2 * kDelay, out.end()), ramp);
}

TEST_F(AudioTest, AThrottledDecoderIsCountedAndToldAndNeverClicks) {
  // The decoder gets a block only when the play head is within a few milliseconds of what it
  // decoded: it is told once that it fell behind, and the sound goes on unbroken.
  constexpr int kLength = 6 * kChunk;
  const Source src = Sine(kLength, 441, 0.5);
  const fs::path file = Write("slow.aif", src);
  std::mutex mutex;
  std::vector<std::string> notices;
  GatedEngine gated(
      [&](const std::string& line) {
        std::lock_guard lock(mutex);
        notices.push_back(line);
      },
      SmallWindow());
  auto sound = gated.engine->Open(file);
  sound->Play();
  int64_t decoded = kHeadFrames, played = 0;
  Frames out;
  constexpr int kBlock = 512;
  while (played < 4 * kChunk) {
    if (decoded - played < 3000) {
      gated.gate.Step();
      decoded += kDecodeBlock;
    }
    out = Concat(out, Render(*gated.engine, kBlock));
    played += kBlock;
  }
  for (int i = 0; i + kDelay < played; ++i) {
    ASSERT_EQ(out[2 * (i + kDelay)], src.at(i, 0)) << "frame " << i;
    ASSERT_EQ(out[2 * (i + kDelay) + 1], src.at(i, 1)) << "frame " << i;
  }
  EXPECT_EQ(gated.engine->DecodersBehind(), 1u);
  std::lock_guard lock(mutex);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("slow.aif"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("behind"), std::string::npos) << notices[0];
}

TEST_F(AudioTest, SixteenBitFilesMixBitIdenticallyToTheFloatsLibsndfileReadsFromThem) {
  // 16-bit files are kept as they are and turned into float as they are mixed. A float copy of
  // each, made of the very floats libsndfile reads from it, takes the float path: every 16-bit
  // sound the build composed, and a mono one, must come out the same to the bit under a
  // volume ramp, a restart and a stop.
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(OSTINOVA_RESOURCES_DIR, ec)) {
    SF_INFO info{};
    SNDFILE* f = sf_open(entry.path().c_str(), SFM_READ, &info);
    if (f == nullptr) continue;
    sf_close(f);
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) files.push_back(entry.path());
  }
  if (!ec) {
    EXPECT_GE(files.size(), 25u) << "the composed cells and pattern";
  }
  files.push_back(
      Write("loud.wav", Sine(50000, 997, 0.99), kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  Source mono;
  for (int i = 0; i < 30000; ++i) mono.pcm.push_back(static_cast<short>(i * 37 % 60000 - 30000));
  const fs::path monoPath = dir_ / "mono.aif";
  SF_INFO monoInfo{0, kRate, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0, 0};
  SNDFILE* m = sf_open(monoPath.c_str(), SFM_WRITE, &monoInfo);
  ASSERT_NE(m, nullptr);
  sf_writef_short(m, mono.pcm.data(), 30000);
  sf_close(m);
  files.push_back(monoPath);

  auto perform = [](const fs::path& file) {
    Engine engine{Options(EngineOptions::Output::Offline)};
    auto sound = engine.Open(file);
    sound->Volume(37);
    sound->Play();
    Frames out = Render(engine, 20000);
    sound->Volume(90);
    out = Concat(out, Render(engine, 20000));
    sound->Play();
    out = Concat(out, Render(engine, 30000));
    sound->Stop();
    return Concat(out, Render(engine, 1000));
  };
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> floats(static_cast<size_t>(info.frames * info.channels));
    ASSERT_EQ(sf_readf_float(f, floats.data(), info.frames), info.frames);
    sf_close(f);
    const fs::path copy = dir_ / "copy.wav";
    SF_INFO copyInfo{0, info.samplerate, info.channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0};
    SNDFILE* c = sf_open(copy.c_str(), SFM_WRITE, &copyInfo);
    ASSERT_NE(c, nullptr);
    sf_writef_float(c, floats.data(), info.frames);
    sf_close(c);
    const Frames sixteen = perform(file);
    const Frames reference = perform(copy);
    ASSERT_EQ(sixteen.size(), reference.size());
    for (size_t i = 0; i < sixteen.size(); ++i)
      ASSERT_EQ(sixteen[i], reference[i]) << "sample " << i;
    EXPECT_TRUE(std::any_of(sixteen.begin(), sixteen.end(), [](float x) { return x != 0; }));
  }
}
