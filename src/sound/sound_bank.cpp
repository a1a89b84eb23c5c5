// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_bank.h"

#include <system_error>

#include "platform/toolkit/failure.h"

namespace sound {

namespace fs = std::filesystem;

namespace {

// This table comes from the same list as Item, so entry i names the i-th Item. More entries than
// kItemCount would not compile.
constexpr std::array<ItemName, kItemCount> kNames{{
#define OSTINOVA_ITEM_NAME(name, file) {#name, file},
    OSTINOVA_SOUND_ITEMS(OSTINOVA_ITEM_NAME)
#undef OSTINOVA_ITEM_NAME
}};

toolkit::FailureContext ContextOf(Item item, const std::string& folder) {
  const ItemName& n = NameOf(item);
  return {n.name, n.fileName, folder};
}

// The folder's entry for the exact name, following a link; nothing when the name leads nowhere.
std::optional<fs::path> EntryFor(const fs::path& folder, const char* fileName) {
  // u8path takes the listed names as UTF-8 exactly as written, spaces and all.
  const fs::path entry = folder / fs::u8path(fileName);
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(entry, ec);
  // A missing entry still returns its path, so the open reports it; any other status error yields
  // nothing.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
  if (fs::is_symlink(link)) {
    // A link leads to its canonical target; a broken link yields nothing.
    const fs::path target = fs::canonical(entry, ec);
    if (ec) return std::nullopt;
    return target;
  }
  return entry;
}

}  // namespace

const ItemName& NameOf(Item item) { return kNames[static_cast<std::size_t>(item)]; }

audio::Sound* SoundHandle::operator->() const {
  if (sound_ == nullptr) {
    throw toolkit::NilObjectFailure(std::string("sound ") + NameOf(item_).name + " is not available",
                                    ContextOf(item_, folder_));
  }
  return sound_;
}

SoundHandle SoundBank::Access(Item item) {
  SoundItem& it = items_[Index(item)];
  // Later calls return what the first one stored, even a null sound, without opening again.
  if (it.loaded) return {it.permaSound.get(), item, folder_};
  // Marked before anything is looked at, so whatever happens next the file is never tried again.
  it.loaded = true;

  const std::optional<fs::path> folder = source_.ResourcesFolder();
  // Without a folder, the handle is null and nothing is thrown. The item stays marked as loaded,
  // so it reads as missing for the rest of the run.
  if (!folder) return {nullptr, item, folder_};
  folder_ = folder->string();

  const std::optional<fs::path> entry = EntryFor(*folder, NameOf(item).fileName);
  if (!entry) {
    throw toolkit::NilObjectFailure("the resources folder has no usable entry for the sound",
                                    ContextOf(item, folder_));
  }
  try {
    it.permaSound = source_.Open(*entry);
  } catch (const toolkit::Failure&) {
    throw;
  } catch (const std::exception& e) {
    throw toolkit::PlatformFailure(std::string("cannot open the sound file: ") + e.what(),
                                   ContextOf(item, folder_));
  }
  // A source that returns nullptr gives a null handle, which fails only when used through
  // operator->.
  return {it.permaSound.get(), item, folder_};
}

}  // namespace sound
