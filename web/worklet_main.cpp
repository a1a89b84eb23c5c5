// SPDX-License-Identifier: GPL-3.0-or-later
// The audio worklet's module: the engine's mixer and master limiter behind a few plain exports
// that web/ostinova-worklet.js calls between blocks and for each block.

#include <emscripten/emscripten.h>

#include <vector>

#include "platform/web/worklet_engine.h"

namespace {

web::WorkletEngine* engine = nullptr;
std::vector<float> scratch;
std::vector<int32_t> words;
std::vector<float> block;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void wk_init() {
  if (engine == nullptr) engine = new web::WorkletEngine();
  block.resize(2 * 4096);
}

// Room for a turn of `count` words; the script fills it, then calls wk_apply.
EMSCRIPTEN_KEEPALIVE int32_t* wk_words(int count) {
  words.resize(static_cast<std::size_t>(count));
  return words.data();
}

EMSCRIPTEN_KEEPALIVE void wk_apply(int count) {
  engine->Apply(words.data(), static_cast<std::size_t>(count));
}

// Room for `frames` frames of the left channel followed by as many of the right.
EMSCRIPTEN_KEEPALIVE float* wk_scratch(int frames) {
  scratch.resize(2 * static_cast<std::size_t>(frames));
  return scratch.data();
}

EMSCRIPTEN_KEEPALIVE void wk_announce(int store, double total) {
  engine->Announce(store, static_cast<int64_t>(total));
}

EMSCRIPTEN_KEEPALIVE void wk_append(int store, int frames) {
  engine->Append(store, scratch.data(), scratch.data() + frames, frames);
}

EMSCRIPTEN_KEEPALIVE void wk_finish(int store, double total) {
  engine->Finish(store, static_cast<int64_t>(total));
}

EMSCRIPTEN_KEEPALIVE void wk_bind(int voice, int store) {
  engine->Bind(voice, store);
}

// Mixes one block; returns its interleaved stereo.
EMSCRIPTEN_KEEPALIVE float* wk_render(int frames) {
  if (frames > 4096) frames = 4096;
  engine->Render(block.data(), frames);
  return block.data();
}

EMSCRIPTEN_KEEPALIVE double wk_frame() {
  return static_cast<double>(engine->Frame());
}
EMSCRIPTEN_KEEPALIVE double wk_landed_turn() {
  return static_cast<double>(engine->LastLanding().turn);
}
EMSCRIPTEN_KEEPALIVE double wk_landed_frame() {
  return static_cast<double>(engine->LastLanding().frame);
}
EMSCRIPTEN_KEEPALIVE int wk_ended_count() {
  return static_cast<int>(engine->Ended().size());
}
EMSCRIPTEN_KEEPALIVE double wk_ended_at(int i) {
  return engine->Ended()[static_cast<std::size_t>(i)];
}
EMSCRIPTEN_KEEPALIVE void wk_clear_ended() {
  engine->ClearEnded();
}
EMSCRIPTEN_KEEPALIVE int wk_voices() {
  return engine->Voices();
}
EMSCRIPTEN_KEEPALIVE double wk_position(int voice) {
  return static_cast<double>(engine->Position(voice));
}
EMSCRIPTEN_KEEPALIVE double wk_starved() {
  return static_cast<double>(engine->StarvedBlocks());
}

}  // extern "C"
