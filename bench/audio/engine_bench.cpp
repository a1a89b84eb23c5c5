// SPDX-License-Identifier: GPL-3.0-or-later
// Figures of the sound layer: first use, press-to-first-sample latency, mixer cost, memory,
// loop seams and the silent output's pacing. Prints; asserts nothing.
//
//   audio_engine_bench [resources-folder] [--device] [--cold-runs N] [--pacing-seconds N]
//
// Without the composer's files it synthesises stand-ins of the same shape.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/master_limiter.h"
#include "platform/audio/resources_folder.h"
#include "synth.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using audio::Engine;
using audio::EngineOptions;

// Twenty-six names: twenty-five AIFF files plus the MP3 as the last entry. The MP3 is skipped or
// handled apart wherever an AIFF is expected, and every name here is opened at once by the
// mixer-cost figure.
const char* const kFiles[] = {
    "bass .aiff",  "part1.aif",    "part1repeat.aif", "2.aif",         "2repeat.aif",
    "3.aif",       "3repeat.aif",  "4.aif",           "4repeat.aif",   "5.aif",
    "5repeat.aif", "6.aif",        "7.aif",           "8.aif",         "8repeat.aif",
    "9.aif",       "9repeat.aif",  "10.aif",          "10repeat.aif",  "11.aif",
    "11repeat.aif", "12.aif dup",  "12repeat.aif",    "13.aif",        "14.aif",
    "ostinova_3_with_text.mp3",
};
// Compared by string value against entries of kFiles so that the MP3 can be singled out.
const char* const kMp3 = "ostinova_3_with_text.mp3";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Only the calling thread's CPU time counts, so the difference of two calls leaves out the audio
// thread and any decoding threads.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The VmRSS line looks like "VmRSS:   12345 kB"; substr(6) drops the label, and stol skips the
// spaces and stops at " kB". Gives -1 when the line is absent.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Watches the output for the first non-silent frame after it is armed.
struct FirstSound {
  // Set only by Arm and cleared by Tap on the first non-silent frame, so each Arm yields at most
  // one time.
  std::atomic<bool> armed{false};
  std::atomic<int64_t> at{0};  // steady-clock ns of the block that carried it
  std::atomic<int> offset{0};  // its frame inside that block
  std::atomic<int64_t> block{0};  // the number of that block

  void Arm() {
    // The time is cleared before arming, so a time stored by the tap right after arming can't be
    // wiped out.
    at.store(0);
    armed.store(true);
  }
  // Counted on every tap, armed or not. Because it is read after the increment, a stored block
  // number is that block's 1-based count.
  std::atomic<int64_t> blocks{0};

  // A new stream's first callbacks can be slow to come; the program opens its output at
  // start-up, long before the first press, so the figures start once blocks flow.
  void Settle() const {
    // Waits for 50 more blocks, or gives up after 500 sleeps of 10 ms (about 5 s).
    const int64_t from = blocks.load();
    for (int i = 0; i < 500 && blocks.load() < from + 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Tap(const float* frames, int count) {
    blocks.fetch_add(1, std::memory_order_relaxed);
    if (!armed.load(std::memory_order_relaxed)) return;
    for (int i = 0; i < count; ++i) {
      // A frame counts as sound if either channel is non-zero.
      if (frames[2 * i] != 0.0f || frames[2 * i + 1] != 0.0f) {
        offset.store(i);
        block.store(blocks.load(std::memory_order_relaxed));
        // This is the time the tap saw the block, not the frame itself; callers add or subtract
        // `offset` frames to place the frame.
        at.store(Clock::now().time_since_epoch().count());
        armed.store(false);
        return;
      }
    }
  }
  // Waits for the sound; returns its time, or a zero time point after a second.
  Clock::time_point Wait() const {
    // Polls at most 1000 times at 200 µs each. If nothing came, `at` is still 0, so callers check
    // time_since_epoch() against zero.
    for (int i = 0; i < 1000 && at.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Clock::time_point(Clock::duration(at.load()));
  }
};

// Picks the device or the silent output, leaves bufferFrames at the engine default, and installs
// the tap only when a probe is given.
EngineOptions Live(bool device, FirstSound* probe) {
  EngineOptions options;
  options.output = device ? EngineOptions::Output::Device : EngineOptions::Output::Silent;
  options.notice = [](const std::string& line) { std::printf("  (engine: %s)\n", line.c_str()); };
  if (probe != nullptr) {
    options.tap = [probe](const float* frames, int count) { probe->Tap(frames, count); };
  }
  return options;
}

fs::path Synthesise() {
  const fs::path dir = fs::temp_directory_path() / "ostinova-audio-bench";
  fs::create_directories(dir);
  std::printf("synthesising stand-ins in %s ...\n", dir.c_str());
  const int aiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  bench::WriteTones(dir / "bass .aiff", 32.64, aiff);
  for (const char* name : kFiles) {
    const std::string n = name;
    // The pattern is written above and the MP3 below, each with its own settings.
    if (n == "bass .aiff" || n == kMp3) continue;
    bench::WriteTones(dir / n, n.find("repeat") != std::string::npos ? 4.0 : 2.5, aiff);
  }
  bench::WriteTones(dir / kMp3, 150.0, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  return dir;
}

// Frames of silence before the file's first sound, which the probe cannot see.
int64_t LeadingSilence(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr) return 0;
  // Room for two blocks' worth of samples, though at most 4096 frames are read at a time.
  std::vector<float> block(2 * static_cast<size_t>(info.channels) * 4096);
  int64_t frames = 0;
  for (sf_count_t n; (n = sf_readf_float(f, block.data(), 4096)) > 0; frames += n) {
    // Scans samples, not frames: in stereo, sample 9 of a block lies in frame 9 / 2 = 4. So a
    // first sound there in the second block gives 4096 + 4 = 4100.
    for (sf_count_t i = 0; i < n * info.channels; ++i) {
      if (block[i] != 0.0f) {
        sf_close(f);
        return frames + i / info.channels;
      }
    }
  }
  sf_close(f);
  // A file with no non-zero sample gives its whole length. An unreadable one gives 0.
  return frames;
}

// Measured twice: the MP3 alone in its own engine, then every AIFF in turn in one shared engine.
void FirstUse(const fs::path& folder, bool device) {
  std::printf("\nfirst use (Open + Volume + Play returning; first frame out of the mixer)\n");
  {
    const int64_t lead = LeadingSilence(folder / kMp3);
    FirstSound probe;
    Engine engine(Live(device, &probe));
    // Settling before arming keeps a new stream's slow first callbacks out of the figure.
    probe.Settle();
    probe.Arm();
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    auto sound = engine.Open(folder / kMp3);
    sound->Volume(70);
    sound->Play();
    const auto t1 = Clock::now();
    const double cpu = ThreadCpuSeconds() - cpu0;
    // Its first frame went out `lead` frames before the first audible one.
    std::this_thread::sleep_for(std::chrono::duration<double>(double(lead) / 44100));
    // Sleeping through the leading silence first keeps Wait's short polling window from expiring
    // before the first audible frame of a long-silent file.
    const auto audible = probe.Wait();
    // Steps back from the audible block's time by the lead minus the frame's place in the block.
    // With a lead of 22050 and an offset of 100, that is 21950 / 44100 ≈ 0.498 s earlier.
    const auto first = audible - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                     double(lead - probe.offset.load()) / 44100));
    std::printf("  MP3 %-28s Play returned after %7.3f ms (%.3f ms CPU), first frame rendered"
                " after %7.3f ms (%.2f s of leading silence)\n",
                kMp3, Ms(t1 - t0), cpu * 1e3, Ms(first - t0), double(lead) / 44100);
  }
  FirstSound probe;
  Engine engine(Live(device, &probe));
  probe.Settle();
  std::vector<std::pair<double, std::string>> times;
  std::vector<std::shared_ptr<audio::Sound>> sounds;
  for (const char* name : kFiles) {
    // The MP3 was measured above, in its own engine.
    if (std::string(name) == kMp3) continue;
    probe.Arm();
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    auto sound = engine.Open(folder / name);
    sound->Volume(100);
    sound->PlayLooping();
    const auto t1 = Clock::now();
    const double cpu = ThreadCpuSeconds() - cpu0;
    const auto first = probe.Wait();
    // Stopping and waiting 20 ms lets this sound's frames leave the output, so the next Arm
    // catches the next file's first frame.
    sound->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::string(name) == "bass .aiff") {
      std::printf("  lefthands \"bass .aiff\"            PlayLooping returned after %7.3f ms "
                  "(%.3f ms CPU), first frame rendered after %7.3f ms\n",
                  Ms(t1 - t0), cpu * 1e3, Ms(first - t0));
    } else {
      // Only the time for Play to return goes into the median; the first-frame time is printed for
      // the pattern alone.
      times.emplace_back(Ms(t1 - t0), name);
    }
    // Sounds are kept, not destroyed, so that no finished sound is torn down while the next file
    // opens.
    sounds.push_back(sound);
  }
  std::sort(times.begin(), times.end());
  // With 24 AIFF files, the median is index 12 after the sort by time; the worst is the last
  // entry, with its name.
  std::printf("  the other %zu AIFF files: median %.3f ms, worst %.3f ms (\"%s\")\n", times.size(),
              times[times.size() / 2].first, times.back().first, times.back().second.c_str());
}

// Drops the file's pages from the page cache (what `echo 3 > /proc/sys/vm/drop_caches` does
// for every file, without needing root), and returns the share of them still resident.
double Evict(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  // Gives -1 if the file can't be opened, and also when the mapping or mincore fails, for example
  // for an empty file.
  if (fd < 0) return -1;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const auto size = static_cast<size_t>(fs::file_size(file));
  double resident = -1;
  // Mapping alone does not read pages in, so mincore reports what stayed cached after the advice.
  if (void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0); map != MAP_FAILED) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // One status byte per page, rounded up: a 10000-byte file with 4096-byte pages has 3. Bit 0 of
    // each byte says the page is resident.
    std::vector<unsigned char> in((size + page - 1) / page);
    if (::mincore(map, size, in.data()) == 0) {
      size_t count = 0;
      for (unsigned char c : in) count += c & 1;
      resident = double(count) / double(in.size());
    }
    ::munmap(map, size);
  }
  ::close(fd);
  return resident;
}

// The previous design's first use: the whole file decoded on the caller's thread.
double WholeDecodeMs(const fs::path& file) {
  const auto t0 = Clock::now();
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  // The opening of the file is inside the timing as well. One extra frame of room is allocated
  // beyond the file's length.
  std::vector<float> all(static_cast<size_t>(info.frames + 1) * info.channels);
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  return Ms(Clock::now() - t0);
}

// The disk's own part: one open and one 4 KiB read of a file that is not in the cache.
double ColdReadMs(const fs::path& file) {
  const auto t0 = Clock::now();
  const int fd = ::open(file.c_str(), O_RDONLY);
  char buffer[4096];
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
  }
  // The elapsed time is returned even when the open failed.
  return Ms(Clock::now() - t0);
}

void ColdFirstUse(const fs::path& folder, int runs) {
  std::printf("\ncold first use, %d runs, the file's pages dropped from the page cache before each\n", runs);
  const fs::path pattern = folder / "bass .aiff";
  const int64_t lead = LeadingSilence(pattern);
  std::vector<double> returned, previous, resident, mp3, disk;
  double worstCpu = 0;
  int nextBlock = 0;
  int64_t worstBlocks = 0;
  EngineOptions options;
  for (int run = 0; run < runs; ++run) {
    // A fresh engine each time: the program keeps its sounds, so no earlier sound's decoding
    // thread is being wound up while the next one opens.
    FirstSound probe;
    // Always the silent output here, whatever --device says, so only the disk and the caller's
    // thread vary.
    options = Live(false, &probe);
    Engine engine(options);
    probe.Settle();
    // Eviction comes after the engine has settled, so its start-up can't bring the pages back
    // before the open.
    resident.push_back(Evict(pattern));
    probe.Arm();
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    auto sound = engine.Open(pattern);
    sound->Volume(100);
    sound->PlayLooping();
    const auto t1 = Clock::now();
    // The tap's block count at the moment Play returned, used below to tell which block carried
    // frame 0.
    const int64_t blockAtReturn = probe.blocks.load();
    // CPU time is kept only for the slowest return so far; the check runs before this run's time
    // is pushed.
    if (returned.empty() || Ms(t1 - t0) > *std::max_element(returned.begin(), returned.end())) {
      worstCpu = (ThreadCpuSeconds() - cpu0) * 1e3;
    }
    returned.push_back(Ms(t1 - t0));
    std::this_thread::sleep_for(std::chrono::duration<double>(double(lead) / 44100));
    if (probe.Wait().time_since_epoch().count() != 0) {
      // Blocks that started after Play returned before the one carrying the sound's frame 0.
      const int64_t frame0 = (probe.block.load() - blockAtReturn - 1) * options.bufferFrames +
                             probe.offset.load() - lead;
      // A frame 0 that fell into a block already under way at return is clamped to 0 and counts as
      // the next block.
      const int64_t later = frame0 < 0 ? 0 : frame0 / options.bufferFrames;
      nextBlock += later == 0;
      worstBlocks = std::max(worstBlocks, later);
    }
    sound->Stop();
    // The sound is dropped before the next run opens a fresh one.
    sound.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each of the following reads starts from evicted pages, so each one is cold.
    Evict(pattern);
    previous.push_back(WholeDecodeMs(pattern));
    Evict(pattern);
    disk.push_back(ColdReadMs(pattern));
    Evict(folder / kMp3);
    const auto m0 = Clock::now();
    auto recording = engine.Open(folder / kMp3);
    recording->Volume(100);
    recording->Play();
    // For the MP3 only the return of Play is timed; no probe watches it.
    mp3.push_back(Ms(Clock::now() - m0));
    recording->Stop();
  }
  // Takes its vector by value so the sort leaves the caller's order alone. It is never empty,
  // since main keeps runs at least 1.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("  the pattern's pages resident when opened: median %.0f %%, most %.0f %%\n",
              100 * median(resident), 100 * worst(resident));
  std::printf("  pattern \"bass .aiff\" (%.1f MB) cold: PlayLooping returned after median %.3f ms, "
              "worst %.3f ms\n", double(fs::file_size(pattern)) / 1e6, median(returned), worst(returned));
  std::printf("  the worst of them used %.3f ms of CPU: the rest of it the thread waited (disk, or "
              "other work on the cores)\n", worstCpu);
  std::printf("  baseline, the disk alone: open and read 4 KiB of the same file, cold: median %.3f ms, "
              "worst %.3f ms\n", median(disk), worst(disk));
  std::printf("  its first frame mixed in the very next block in %d of %d runs (worst: %lld blocks "
              "later)\n", nextBlock, runs, static_cast<long long>(worstBlocks));
  std::printf("  previous design, the whole pattern decoded on the caller's thread, cold: median "
              "%.3f ms, worst %.3f ms\n", median(previous), worst(previous));
  std::printf("  MP3 cold: Play returned after median %.3f ms, worst %.3f ms\n", median(mp3), worst(mp3));
}

// The same press on the offline output, where no clock blurs it: how many frames into the next
// block the sound's first frame comes out. The master limiter's look-ahead is all of it.
void OfflineLatency(const fs::path& click) {
  EngineOptions options;
  options.output = EngineOptions::Output::Offline;
  Engine engine(options);
  auto sound = engine.Open(click);
  std::vector<float> block(2 * 256);
  // One block is rendered before the press, so Play falls between two blocks, as it would on a
  // live output.
  engine.Render(block.data(), 256);
  sound->Play();
  // Renders 173 blocks, which is just over one second at 44100 frames per second.
  for (int64_t frame = 0; frame < 44100; frame += 256) {
    engine.Render(block.data(), 256);
    for (int i = 0; i < 256; ++i) {
      if (block[2 * i] != 0.0f || block[2 * i + 1] != 0.0f) {
        std::printf(
            "  offline: the first frame leaves the engine %lld frames after the block that "
            "follows the press begins (the master delay is %d)\n",
            static_cast<long long>(frame + i), audio::kMasterDelayFrames);
        return;
      }
    }
  }
  std::printf("  offline: no sound came out\n");
}

void Latency(const fs::path& scratch, bool device) {
  std::printf("\npress-to-first-sample latency through the engine (%s output)\n",
              device ? "device" : "silent");
  // A constant level, so its very first frame is audible to the probe.
  const fs::path click = scratch / "latency-click.aif";
  {
    // 44100 Hz stereo 16-bit AIFF, written as 2205 frames (50 ms) of a constant 0.25.
    SF_INFO info{0, 44100, 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0, 0};
    SNDFILE* f = sf_open(click.c_str(), SFM_WRITE, &info);
    std::vector<float> level(2 * 2205, 0.25f);
    sf_writef_float(f, level.data(), 2205);
    sf_close(f);
  }
  FirstSound probe;
  EngineOptions options = Live(device, &probe);
  Engine engine(options);
  std::printf("  output: %s, buffer %d frames\n", engine.OutputName().c_str(), options.bufferFrames);
  // The sound is opened before settling, so Open's cost never falls inside a trial.
  auto sound = engine.Open(click);
  probe.Settle();
  std::vector<double> frames;
  for (int trial = 0; trial < 60; ++trial) {
    // The pause is 10 ms plus (397 · trial) mod 7000 µs, so presses land at different points
    // within a block. Trial 20 gives 10 + 0.94 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(10000 + 397 * trial % 7000));
    probe.Arm();
    const auto t0 = Clock::now();
    sound->Play();
    const auto first = probe.Wait();
    if (first.time_since_epoch().count() == 0) continue;
    // Seconds from the press to the tap of the carrying block are turned into frames, plus the
    // frame's place within that block.
    frames.push_back(std::chrono::duration<double>(first - t0).count() * 44100 + probe.offset.load());
    // The click lasts 50 ms, longer than the shortest pause, so it is stopped to leave the output
    // silent before the next Arm.
    sound->Stop();
  }
  std::sort(frames.begin(), frames.end());
  if (frames.empty()) {
    std::printf("  no sound came out\n");
    return;
  }
  // Percentiles by index: of 60 presses the median is entry 30, the 90th entry 54.
  std::printf("  %zu presses: median %.0f frames, 90th %.0f, worst %.0f (one buffer = %d)\n",
              frames.size(), frames[frames.size() / 2], frames[frames.size() * 9 / 10],
              frames.back(), options.bufferFrames);
  OfflineLatency(click);
}

void MixerCostAndMemory(const fs::path& folder, long baseKiB) {
  std::printf("\nmixer cost with all 26 voices playing (offline render, 256-frame blocks)\n");
  EngineOptions options;
  options.output = EngineOptions::Output::Offline;
  Engine engine(options);
  std::vector<std::shared_ptr<audio::Sound>> sounds;
  for (const char* name : kFiles) sounds.push_back(engine.Open(folder / name));
  // Lets the MP3 finish decoding in the background before memory is read.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Read after all 26 are open and before the large render buffer below is allocated.
  const long loadedKiB = ResidentKiB();
  for (auto& s : sounds) s->PlayLooping();
  // 60 · 44100 / 256 rounds down to 10335 blocks, about 59.99 s of audio.
  const int blocks = 60 * 44100 / 256;
  // Every block is kept, so that the limiter can be run again on exactly the same mix.
  std::vector<float> mix(2 * 256 * static_cast<size_t>(blocks));
  const double cpu0 = ThreadCpuSeconds();
  for (int i = 0; i < blocks; ++i) engine.Render(mix.data() + 2 * 256 * i, 256);
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double audioSeconds = double(blocks) * 256 / 44100;
  std::printf("  %.1f s of audio in %.1f ms of CPU: %.3f %% of one core in all, %.4f %% per voice,"
              " %.2f ns per voice-frame, %.2f us per block\n",
              audioSeconds, cpu * 1e3, 100 * cpu / audioSeconds, 100 * cpu / audioSeconds / 26,
              cpu * 1e9 / (double(blocks) * 256 * 26), cpu * 1e6 / blocks);
  // The master limiter alone on the same blocks (the figure above includes it): once as that mix
  // came out, and once 12 dB louder, so that it works on every block.
  for (const float boost : {1.0f, 4.0f}) {
    // A fresh copy for each pass. A boost of 4 is +12.04 dB.
    std::vector<float> input = mix;
    for (float& x : input) x *= boost;
    // A new limiter for each pass, so the first pass's state can't carry into the second.
    audio::detail::MasterLimiter limiter;
    float lowest = 1;
    const double l0 = ThreadCpuSeconds();
    for (int i = 0; i < blocks; ++i) {
      limiter.Process(input.data() + 2 * 256 * i, 256);
      // The lowest gain over all blocks gives the largest reduction: 0.5 becomes 6.0 dB. max()
      // keeps it from going below 0 dB.
      lowest = std::min(lowest, limiter.LastBlockGain());
    }
    const double lcpu = ThreadCpuSeconds() - l0;
    std::printf(
        "  master limiter alone, %s: %.4f %% of one core, %.3f us per 256-frame block, "
        "largest reduction %.1f dB",
        boost == 1.0f ? "the mix as it is" : "the mix 12 dB louder", 100 * lcpu / audioSeconds,
        lcpu * 1e6 / blocks, std::max(0.0, -20 * std::log10(double(lowest))));
    // The limiter's own cost is taken out of the full render's CPU time, using the unboosted pass.
    if (boost == 1.0f)
      std::printf("; the mixer without it %.3f %%", 100 * (cpu - lcpu) / audioSeconds);
    std::printf("\n");
  }
  // baseKiB was read first thing in main, before any engine or file existed.
  std::printf("\nresident memory: %.1f MiB before any sound, %.1f MiB with all 26 loaded (+%.1f MiB)\n",
              baseKiB / 1024.0, loadedKiB / 1024.0, (loadedKiB - baseKiB) / 1024.0);
}

void LoopSeams(const fs::path& folder) {
  std::printf("\nloop seams of lefthands (offline render against the decoded file)\n");
  const fs::path file = folder / "bass .aiff";
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr || info.channels != 2 || info.samplerate != 44100) {
    std::printf("  skipped: needs a stereo 44.1 kHz file\n");
    if (f != nullptr) sf_close(f);
    return;
  }
  std::vector<float> decoded(2 * static_cast<size_t>(info.frames));
  // The real count read is used as the loop length, and it may be below info.frames.
  const sf_count_t length = sf_readf_float(f, decoded.data(), info.frames);
  sf_close(f);
  EngineOptions options;
  options.output = EngineOptions::Output::Offline;
  Engine engine(options);
  auto sound = engine.Open(file);
  sound->PlayLooping();
  std::vector<float> block(2 * 256);
  int64_t frame = 0, mismatches = 0;
  // Three loop lengths plus 1000 frames. The mixed position passes the third seam as long as the
  // master delay is below 1000 frames.
  const int64_t total = 3 * length + 1000;
  for (; frame < total; frame += 256) {
    engine.Render(block.data(), 256);
    for (int i = 0; i < 256; ++i) {
      // What leaves the engine was mixed the master stage's delay earlier.
      const int64_t mixed = frame + i - audio::kMasterDelayFrames;
      // Before the master delay has passed, anything other than silence counts as a mismatch.
      if (mixed < 0) {
        mismatches += block[2 * i] != 0.0f || block[2 * i + 1] != 0.0f;
        continue;
      }
      // Maps the mixed frame onto the file: with a length of 100000, mixed frame 100005 is file
      // frame 5, just past the first seam.
      const int64_t at = mixed % length;
      // Exact float equality, so any change of level or any resampling would count every frame.
      mismatches += block[2 * i] != decoded[2 * at] || block[2 * i + 1] != decoded[2 * at + 1];
    }
  }
  std::printf("  %lld frames (3 seams): %lld frames differ from the file\n",
              static_cast<long long>(frame), static_cast<long long>(mismatches));
}

void Pacing(int seconds) {
  std::printf("\nsilent output pacing over %d s\n", seconds);
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> firstNs{0}, lastNs{0};
  std::atomic<int64_t> firstFrames{0};
  EngineOptions options;
  options.output = EngineOptions::Output::Silent;
  options.tap = [&](const float*, int count) {
    const int64_t now = Clock::now().time_since_epoch().count();
    // On the first block, firstFrames records the frames counted before it, normally 0.
    if (firstNs.load() == 0) {
      firstNs.store(now);
      firstFrames.store(frames.load());
    }
    lastNs.store(now);
    frames.fetch_add(count);
  };
  {
    // The engine is destroyed at the end of this scope, before the figures are read.
    Engine engine(options);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
  // From the first block's start to the last block's start.
  const double wall = double(lastNs.load() - firstNs.load()) * 1e-9;
  // The last block's 256 frames are taken off because the wall time ends at that block's start.
  // For example, 1723 blocks give (441088 − 256) / 44100 ≈ 9.996 s.
  const double audio = double(frames.load() - 256 - firstFrames.load()) / 44100;
  std::printf("  %.3f s of audio in %.3f s of wall time: error %+.4f %%\n", audio, wall,
              100 * (audio - wall) / wall);
}

}  // namespace

int main(int argc, char** argv) {
  // Read before anything is loaded, as the baseline for the memory figure.
  const long baseKiB = ResidentKiB();
  fs::path folder;
  bool device = false;
  int pacingSeconds = 10;
  int coldRuns = 21;
  // Any unrecognised argument is taken as the folder; the last one given wins.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--device") == 0) {
      device = true;
    } else if (std::strcmp(argv[i], "--cold-runs") == 0 && i + 1 < argc) {
      // At least one cold run, so the median and worst below always have an entry.
      coldRuns = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--pacing-seconds") == 0 && i + 1 < argc) {
      pacingSeconds = std::atoi(argv[++i]);
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) {
    const fs::path exe = audio::ExecutablePath();
    // build/<preset>/bench/audio/<this> -> build/<preset>/resources
    folder = exe.parent_path().parent_path().parent_path() / "resources";
  }
  if (!fs::exists(folder / "bass .aiff") || !fs::exists(folder / kMp3)) {
    folder = Synthesise();
  } else {
    std::printf("using the composer's files in %s\n", folder.c_str());
  }
  FirstUse(folder, device);
  ColdFirstUse(folder, coldRuns);
  // The latency click is written to the temporary folder, not the resources folder.
  Latency(fs::temp_directory_path(), device);
  MixerCostAndMemory(folder, baseKiB);
  LoopSeams(folder);
  Pacing(pacingSeconds);
  return 0;
}
