// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/audio/engine.h"
#include "recording.h"
#include "sound/engine_source.h"
#include "sound/sound_bank.h"
#include "platform/toolkit/failure.h"

namespace {

namespace fs = std::filesystem;
using sound::Item;

// Writes a 16-bit stereo AIFF at 44.1 kHz with the same sine in both channels; the default 4410
// frames are a tenth of a second. ASSERT_NE returns from this void function when the open fails,
// so nothing is written then.
void WriteAiff(const fs::path& path, int frames = 4410) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<short> pcm(static_cast<std::size_t>(frames) * 2);
  // A step of 0.06 rad per frame gives a period of about 105 frames, near 421 Hz, and an amplitude
  // of 8000 stays well inside the 16-bit range of ±32767.
  for (int i = 0; i < frames; ++i) pcm[2 * i] = pcm[2 * i + 1] = static_cast<short>(8000 * std::sin(i * 0.06));
  sf_writef_short(f, pcm.data(), frames);
  sf_close(f);
}

// A resources folder on disk, the real offline engine, and a count of the files it opened.
struct Folder : ::testing::Test {
  // Passes every Open on to the real engine but first records the file name, so a test can check
  // which files were opened, in what order and how often.
  class CountingSource final : public sound::SoundSource {
   public:
    CountingSource(audio::Engine& engine, fs::path folder) : engine_(engine), folder_(std::move(folder)) {}
    std::optional<fs::path> ResourcesFolder() override { return folder_; }
    std::shared_ptr<audio::Sound> Open(const fs::path& file) override {
      opened.push_back(file.filename().string());
      return engine_.Open(file);
    }
    std::vector<std::string> opened;

   private:
    audio::Engine& engine_;
    fs::path folder_;
  };

  // The process id and the test's name keep each test's folder apart from the other tests and from
  // concurrent runs.
  fs::path dir = fs::temp_directory_path() /
                 ("ostinova-bank-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  audio::Engine engine{audio::EngineOptions{audio::EngineOptions::Output::Offline, 256, {}, {}, {}}};
  CountingSource source{engine, dir};
  sound::SoundBank bank{source};

  // Members are built before this body runs, so the bank already exists when the folder is cleared
  // and made; the tests below show that it opens files only on first access.
  Folder() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Folder() override { fs::remove_all(dir); }

  void WriteAll() {
    for (std::size_t i = 0; i < sound::kItemCount; ++i) {
      const char* file = sound::NameOf(static_cast<Item>(i)).fileName;
      // The recording's .mp3 is not written, so these folders hold every item's file except that
      // one.
      if (std::string(file).ends_with(".mp3")) continue;
      WriteAiff(dir / file);
    }
  }
};

TEST_F(Folder, ASecondCallGivesTheSameSoundWithoutTouchingAFileAndKeepsItsVolume) {
  WriteAll();
  auto first = bank.lefthands();
  ASSERT_TRUE(first);
  first->Volume(70);
  // Deleting the file shows that the second call is served from what the first call kept, not by
  // opening the file again.
  fs::remove(dir / "bass .aiff");
  auto second = bank.lefthands();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(second->Volume(), 70);
  EXPECT_EQ(source.opened, std::vector<std::string>{"bass .aiff"});
}

TEST_F(Folder, FilesAreOpenedByTheirExactNamesAndADecoyBesideThemIsIgnored) {
  WriteAll();
  // Near-miss names beside the real "12.aif dup" and "bass .aiff", holding no sound; if either
  // were opened, it would show up in the opened list.
  std::ofstream(dir / "12.aif") << "not a sound";
  std::ofstream(dir / "bass.aiff") << "not a sound";
  EXPECT_TRUE(bank.lefthands());
  EXPECT_TRUE(bank.part12once());
  EXPECT_TRUE(bank.part1once());
  EXPECT_TRUE(bank.part2once());
  // Opens follow the order of the calls, one per item.
  EXPECT_EQ(source.opened, (std::vector<std::string>{"bass .aiff", "12.aif dup", "part1.aif", "2.aif"}));
}

TEST_F(Folder, WithoutAResourcesFolderEveryItemIsNoneAndNothingFails) {
  fixture::Log log;
  fixture::RecordingSource none(log);
  // Clearing the folder leaves the source with no resources folder at all.
  none.folder.reset();
  sound::SoundBank empty(none);
  for (std::size_t i = 0; i < sound::kItemCount; ++i) {
    // Asked twice, each item stays absent yet counts as loaded, and no file is opened.
    EXPECT_FALSE(empty.Access(static_cast<Item>(i)));
    EXPECT_FALSE(empty.Access(static_cast<Item>(i)));
    EXPECT_TRUE(empty.Loaded(static_cast<Item>(i)));
  }
  EXPECT_TRUE(none.opens.empty());
  // An absent item still hands back something to call through, and that object throws
  // NilObjectFailure when used.
  EXPECT_THROW(empty.lefthands()->Stop(), toolkit::NilObjectFailure);
}

TEST_F(Folder, AnUnusableFileMakesItsItemAbsentForTheRunAndLeavesTheOthersLoadable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"empty", [](const fs::path& p) { std::ofstream{p}; }},
      {"truncated",
       [](const fs::path& p) {
         // A real 44100-frame file cut to a third of its bytes, so its header promises more audio
         // than the file holds.
         WriteAiff(p, 44100);
         fs::resize_file(p, fs::file_size(p) / 3);
       }},
      {"garbage", [](const fs::path& p) { std::ofstream(p) << std::string(5000, '\x5a'); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere.aif", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh folder and a fresh bank, so an absence cached in an earlier
    // case cannot carry over.
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteAll();
    // The good file is removed first so that each maker creates the path from nothing; the
    // directory and symlink makers need the path to be free.
    fs::remove(dir / "3repeat.aif");
    c.make(dir / "3repeat.aif");
    source.opened.clear();
    sound::SoundBank fresh(source);

    // The first use must throw a Failure that names the item, the file and the folder.
    bool reported = false;
    try {
      fresh.part3repeat();
    } catch (const toolkit::Failure& f) {
      reported = true;
      EXPECT_EQ(f.Context().item, "part3repeat");
      EXPECT_EQ(f.Context().file, "3repeat.aif");
      EXPECT_EQ(f.Context().folder, dir.string());
      EXPECT_NE(std::string(f.what()).find("3repeat.aif"), std::string::npos);
    }
    EXPECT_TRUE(reported) << "the first use says clearly why there is no sound";
    // Put right afterwards, the file is still not looked at again.
    fs::remove_all(dir / "3repeat.aif");
    // The remove_all above also clears the directory case. With a good file back in place, the
    // item stays absent: no open happens and using it still throws.
    WriteAiff(dir / "3repeat.aif");
    const auto opensBefore = source.opened.size();
    EXPECT_FALSE(fresh.part3repeat());
    EXPECT_EQ(source.opened.size(), opensBefore);
    EXPECT_THROW(fresh.part3repeat()->PlayLooping(), toolkit::NilObjectFailure);

    // Only 3repeat.aif is spoiled, so neighbouring items and the pattern still load.
    EXPECT_TRUE(fresh.part3once());
    EXPECT_TRUE(fresh.part4repeat());
    EXPECT_TRUE(fresh.lefthands());
  }
}

}  // namespace
