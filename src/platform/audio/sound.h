// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace audio {

// One sound made from one file. Every operation may be called from any thread and returns at
// once; IsPlaying is answered on the caller's side, so it is true as soon as Play or PlayLooping
// returns and false as soon as Stop returns or a play-once has been rendered to its end.
class Sound {
 public:
  virtual ~Sound() = default;
  // Linear gain v/100 for v in 0..100 (values outside are clamped), applied with a short ramp.
  virtual void Volume(int volume) = 0;
  virtual int Volume() const = 0;
  // One playing from the start; a playing sound restarts, the old playing ramped away.
  virtual void Play() = 0;
  // Plays over and over, sample-exactly; on a sound already looping it changes nothing audible.
  virtual void PlayLooping() = 0;
  // Ends the sound with a few-millisecond ramp; on a silent sound it does nothing.
  virtual void Stop() = 0;
  virtual bool IsPlaying() const = 0;

  // For a view that follows the music: the frame of the play head within the file as of the
  // last mixed block, or -1 when not playing; and the file's length in frames, -1 while unknown.
  // Both answer at once from any thread. A sound that cannot tell answers -1.
  virtual int64_t PlayPosition() const { return -1; }
  virtual int64_t Length() const { return -1; }
};

}  // namespace audio
