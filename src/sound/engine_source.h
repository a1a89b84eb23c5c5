// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "platform/audio/engine.h"
#include "sound_bank.h"

namespace sound {

// The bank's sounds from the real engine, its folder beside the running program.
class EngineSource final : public SoundSource {
 public:
  EngineSource(audio::Engine& engine, std::filesystem::path executable)
      : engine_(engine), executable_(std::move(executable)) {}

  std::optional<std::filesystem::path> ResourcesFolder() override;
  std::shared_ptr<audio::Sound> Open(const std::filesystem::path& file) override {
    return engine_.Open(file);
  }

 private:
  audio::Engine& engine_;
  std::filesystem::path executable_;
};

}  // namespace sound
