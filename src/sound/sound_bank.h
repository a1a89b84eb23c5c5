// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/sound.h"
#include "sound_items.h"

namespace sound {

// Where the bank gets its folder and its sounds: the engine in the program, a recorder in tests.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual std::optional<std::filesystem::path> ResourcesFolder() = 0;
  // A sound made from the file, or nullptr if none could be made; may throw on a refused open.
  virtual std::shared_ptr<audio::Sound> Open(const std::filesystem::path& file) = 0;
};

enum class Item {
#define OSTINOVA_ITEM_ENUM(name, file) name,
  OSTINOVA_SOUND_ITEMS(OSTINOVA_ITEM_ENUM)
#undef OSTINOVA_ITEM_ENUM
};
inline constexpr std::size_t kItemCount = 26;

struct ItemName {
  const char* name;
  const char* fileName;
};
const ItemName& NameOf(Item item);

// What an accessor returns: the item's sound, or none. Using none is a nil-object failure that
// names the item, its file and the folder.
class SoundHandle {
 public:
  SoundHandle(audio::Sound* sound, Item item, std::string folder)
      : sound_(sound), item_(item), folder_(std::move(folder)) {}
  explicit operator bool() const { return sound_ != nullptr; }
  audio::Sound* get() const { return sound_; }
  audio::Sound* operator->() const;
  Item item() const { return item_; }

 private:
  audio::Sound* sound_;
  Item item_;
  std::string folder_;
};

// The 26 sound items: each loaded from its file on first use, then the same sound for the run.
class SoundBank {
 public:
  explicit SoundBank(SoundSource& source) : source_(source) {}

#define OSTINOVA_ITEM_ACCESSOR(name, file) \
  SoundHandle name() { return Access(Item::name); }
  OSTINOVA_SOUND_ITEMS(OSTINOVA_ITEM_ACCESSOR)
#undef OSTINOVA_ITEM_ACCESSOR

  SoundHandle Access(Item item);
  bool Loaded(Item item) const { return items_[Index(item)].loaded; }
  // The item's sound if an accessor has already made it, else nullptr; never opens a file, so a
  // view may ask as often as it draws.
  const audio::Sound* IfLoaded(Item item) const { return items_[Index(item)].permaSound.get(); }

 private:
  struct SoundItem {
    bool loaded = false;
    std::shared_ptr<audio::Sound> permaSound;
  };
  static std::size_t Index(Item item) { return static_cast<std::size_t>(item); }

  SoundSource& source_;
  std::array<SoundItem, kItemCount> items_{};
  std::string folder_;  // the folder the first load found, for reports
};

}  // namespace sound
