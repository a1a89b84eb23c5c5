// SPDX-License-Identifier: GPL-3.0-or-later
#include "piano.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace composer {
namespace {

constexpr int kBlock = 64;  // FluidSynth's own block: note-ons and note-offs land on its edges
constexpr int kChunk = 16 * kBlock;
// A note has ended once a whole chunk stays below -100 dBFS, under the last bit of a 16-bit
// file at any gain the levels choose. Keys without dampers would ring for 20 s and more: past
// kLongestRelease they are faded out over kFadeFrames instead.
constexpr float kEnded = 1e-5f;
constexpr int64_t kLongestRelease = 8 * 44100;
constexpr int kFadeFrames = 4 * kChunk;  // 93 ms
constexpr float kSilence = 1e-7f;        // far below the last bit of a 16-bit file

// A small hall for a solo piano: a staccato note's room rings for about 1.5 s (RT60), its
// highs damped, the direct sound some 10 dB ahead of the room's. The send is the piano
// channel's reverb depth (MIDI CC 91), at its full 20 %; the level sets the room against it.
struct Room {
  double size;
  double damp;
  double width;
  double level;
  int send;
};
constexpr Room kRoom = {0.45, 0.3, 0.8, 0.85, 127};

float ChunkPeak(const float* left, const float* right, int frames) {
  float peak = 0.0f;
  for (int i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  return peak;
}

int64_t WholeBlocks(int64_t frames) {
  return (frames + kBlock - 1) / kBlock * kBlock;
}

}  // namespace

Piano::Piano(const std::filesystem::path& soundfont, bool room) {
  // FluidSynth's notices would only clutter the build log; its errors still come through.
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  fluid_set_log_function(FLUID_DBG, nullptr, nullptr);

  settings_ = new_fluid_settings();
  if (settings_ == nullptr) throw std::runtime_error("FluidSynth: cannot create settings");
  fluid_settings_setnum(settings_, "synth.sample-rate", 44100.0);
  fluid_settings_setnum(settings_, "synth.gain", 1.0);
  fluid_settings_setint(settings_, "synth.reverb.active", room ? 1 : 0);
  fluid_settings_setnum(settings_, "synth.reverb.room-size", kRoom.size);
  fluid_settings_setnum(settings_, "synth.reverb.damp", kRoom.damp);
  fluid_settings_setnum(settings_, "synth.reverb.width", kRoom.width);
  fluid_settings_setnum(settings_, "synth.reverb.level", kRoom.level);
  fluid_settings_setint(settings_, "synth.chorus.active", 0);
  fluid_settings_setint(settings_, "synth.cpu-cores", 1);
  // Only the piano's samples are read (and, in an .sf3, decoded) from the SoundFont.
  fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
  synth_ = new_fluid_synth(settings_);
  if (synth_ == nullptr) {
    delete_fluid_settings(settings_);
    throw std::runtime_error("FluidSynth: cannot create a synthesiser");
  }
  const int font = fluid_synth_sfload(synth_, soundfont.c_str(), 1);
  if (font == FLUID_FAILED || fluid_synth_program_select(synth_, 0, font, 0, 0) != FLUID_OK) {
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
    throw std::runtime_error("FluidSynth: no General MIDI piano in " + soundfont.string());
  }
  fluid_synth_cc(synth_, 0, 91, room ? kRoom.send : 0);
  // The very first note after start-up comes out a hair different from every later one;
  // strike one and throw it away so that all the notes we keep match.
  Render(60, 64, kChunk);
}

Piano::~Piano() {
  delete_fluid_synth(synth_);
  delete_fluid_settings(settings_);
}

const Stereo& Piano::Strike(int key, int velocity, int64_t heldFrames) {
  const auto id = std::make_tuple(key, velocity, WholeBlocks(heldFrames));
  auto found = struck_.find(id);
  if (found == struck_.end()) {
    found = struck_.emplace(id, Render(key, velocity, std::get<2>(id))).first;
  }
  return found->second;
}

Stereo Piano::Render(int key, int velocity, int64_t heldFrames) {
  Stereo out;
  float left[kChunk];
  float right[kChunk];
  auto write = [&](int frames) {
    if (fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1) != FLUID_OK) {
      throw std::runtime_error("FluidSynth: rendering failed");
    }
    for (int i = 0; i < frames; ++i) {
      out.samples.push_back(left[i]);
      out.samples.push_back(right[i]);
    }
  };

  if (fluid_synth_noteon(synth_, 0, key, velocity) != FLUID_OK) {
    throw std::runtime_error("FluidSynth: note-on refused for key " + std::to_string(key));
  }
  for (int64_t done = 0; done < heldFrames;) {
    const int frames = static_cast<int>(std::min<int64_t>(kChunk, heldFrames - done));
    write(frames);
    done += frames;
  }
  fluid_synth_noteoff(synth_, 0, key);
  int64_t tail = 0;
  for (; tail < kLongestRelease; tail += kChunk) {
    write(kChunk);
    if (ChunkPeak(left, right, kChunk) < kEnded) break;
  }
  if (tail >= kLongestRelease) {
    for (int i = 0; i < kFadeFrames; i += kChunk) write(kChunk);
    const int64_t fadeFrom = out.Frames() - kFadeFrames;
    for (int i = 0; i < kFadeFrames; ++i) {
      const float fade = 0.5f + 0.5f * std::cos(static_cast<float>(M_PI) * i / kFadeFrames);
      out.samples[static_cast<size_t>((fadeFrom + i) * 2)] *= fade;
      out.samples[static_cast<size_t>((fadeFrom + i) * 2 + 1)] *= fade;
    }
  }
  // Whatever still sounds is silenced, so the next note starts on a quiet synthesiser.
  fluid_synth_all_sounds_off(synth_, 0);
  for (int flush = 0; fluid_synth_get_active_voice_count(synth_) > 0; ++flush) {
    if (flush > 16) throw std::runtime_error("FluidSynth: a note would not stop");
    if (fluid_synth_write_float(synth_, kBlock, left, 0, 1, right, 0, 1) != FLUID_OK) {
      throw std::runtime_error("FluidSynth: rendering failed");
    }
  }

  int64_t frames = out.Frames();
  while (frames > 0 && std::abs(out.samples[static_cast<size_t>(frames * 2 - 2)]) < kSilence &&
         std::abs(out.samples[static_cast<size_t>(frames * 2 - 1)]) < kSilence) {
    --frames;
  }
  out.Resize(frames);
  return out;
}

}  // namespace composer
