#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Counts dropouts of the device output: plays a looping sine through SDL at each buffer size
# while recording the sound server's monitor, then counts runs of silence inside the sound.
# Beside each run, at the same buffer size and for as long, a bare SDL2 stream playing the same
# sine (audio_bare_stream) gives the baseline: what the server and the machine drop anyway.
#
#   bench/audio/dropouts.sh <build-dir> [seconds] [buffer sizes...]
#
# A buffer size of "move" runs the engine at 256 frames with three stalls of its audio thread
# two seconds in, so it moves to 512, and measures the silence that the move itself leaves.
# "record" (or "record512", ...) runs the engine at that size with the recorder off, then on,
# writing every block to a WAV as --record does, then the bare stream, for as long each.
#
# Uses the running PulseAudio server if there is one; otherwise starts a private one with a
# null sink for the run and stops it afterwards.
set -euo pipefail
build=${1:?usage: dropouts.sh <build-dir> [seconds] [buffers...]}
seconds=${2:-7.4}
shift $(( $# >= 2 ? 2 : $# ))
buffers=("${@:-256 512 1024}")
read -r -a buffers <<<"${buffers[*]}"
run=$build/bench/audio/audio_device_run
bare_run=$build/bench/audio/audio_bare_stream
work=$(mktemp -d)
started=""

cleanup() {
  [[ -n "$started" ]] && kill "$started" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! pactl info >/dev/null 2>&1; then
  export XDG_RUNTIME_DIR=$work/xdg HOME=$work/home
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
  pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n \
    --load="module-null-sink sink_name=ostinova_null" --load=module-native-protocol-unix \
    --log-target=file:"$work/pulse.log" &
  started=$!
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi
sink=$(pactl get-default-sink)
echo "server: $(pactl info | sed -n 's/^Server Name: //p') $(pactl info | sed -n 's/^Server Version: //p'), sink $sink"

# Records the monitor while "$@" runs, then counts the dropouts in what it heard.
count() {
  local label=$1
  shift
  parec --device="$sink.monitor" --format=float32le --rate=44100 --channels=2 --raw \
    >"$work/rec.raw" &
  rec=$!
  sleep 0.5
  SDL_AUDIODRIVER=pulseaudio "$@" | sed 's/^/  /' | tee "$work/run.txt"
  sleep 0.3
  kill "$rec"; wait "$rec" 2>/dev/null || true
  python3 - "$work/rec.raw" "$label" "$work/run.txt" <<'PY'
import array, re, sys
samples = array.array("f")
with open(sys.argv[1], "rb") as f:
    samples.frombytes(f.read())
left = samples[0::2]
loud = [i for i, v in enumerate(left) if abs(v) > 1e-4]
if not loud:
    print(f"{sys.argv[2]}: no sound recorded")
    sys.exit()
first, last = loud[0], loud[-1]
# The sine crosses zero on single frames; a dropout is 4 or more silent frames in a row.
gaps, run = [], 0
for i, v in enumerate(left[first:last + 1]):
    if abs(v) <= 1e-4:
        run += 1
    else:
        if run >= 4:
            gaps.append((i - run, run))
        run = 0
lost = sum(n for _, n in gaps)
print(f"{sys.argv[2]}: {(last - first + 1) / 44100:.2f} s of sound, "
      f"{len(gaps)} dropouts, {lost / 44.1:.1f} ms silent")
if gaps:
    print("  at (s, ms): " + ", ".join(f"{at / 44100:.2f} {n / 44.1:.0f}" for at, n in gaps[:12]))
moved = re.search(r"moved to 512-frame blocks ([\d.]+) s after", open(sys.argv[3]).read())
if moved and "stalled" in sys.argv[2]:
    # The stalls are 1.0, 1.05 and 1.1 s in, and the watcher looks every 100 ms, so the move
    # comes after them; it is told once the old stream has been closed, after the handover.
    # Its silence is what falls between the last stall's gap and then.
    at = float(moved.group(1))
    near = [n for g, n in gaps if 1.16 * 44100 < g < (at + 0.1) * 44100]
    print(f"the move from 256 to 512 at {at:.2f} s: {sum(near) / 44.1:.1f} ms silent in "
          f"{len(near)} gap(s) (one 512-frame block is 11.6 ms)")
PY
}

dropouts_of() { sed -n "s/^$1: .* \([0-9]*\) dropouts.*/\1/p" "$2"; }

for frames in "${buffers[@]}"; do
  if [[ "$frames" == record* ]]; then
    size=${frames#record}
    size=${size:-256}
    count "buffer $size, recording off" "$run" "$size" "$seconds" >"$work/off.txt"
    count "buffer $size, recording on" "$run" "$size" "$seconds" --record >"$work/on.txt"
    count "bare SDL2 stream, buffer $size" "$bare_run" "$size" "$seconds" >"$work/bare.txt"
    cat "$work/off.txt" "$work/on.txt" "$work/bare.txt"
    echo "buffer $size: recording on $(dropouts_of "buffer $size, recording on" "$work/on.txt")" \
      "dropouts, off $(dropouts_of "buffer $size, recording off" "$work/off.txt")," \
      "bare stream $(dropouts_of "bare SDL2 stream, buffer $size" "$work/bare.txt")"
    continue
  fi
  if [[ "$frames" == move ]]; then
    count "buffer 256, stalled" "$run" 256 "$seconds" --stall
    continue
  fi
  count "buffer $frames" "$run" "$frames" "$seconds" >"$work/engine.txt"
  count "bare SDL2 stream, buffer $frames" "$bare_run" "$frames" "$seconds" >"$work/bare.txt"
  cat "$work/engine.txt" "$work/bare.txt"
  engine=$(sed -n 's/^buffer [0-9]*: .* \([0-9]*\) dropouts.*/\1/p' "$work/engine.txt")
  bare=$(sed -n 's/^bare SDL2 stream, buffer [0-9]*: .* \([0-9]*\) dropouts.*/\1/p' "$work/bare.txt")
  if [[ -n "$engine" && -n "$bare" ]]; then
    python3 -c "import sys; e, b = int(sys.argv[1]), int(sys.argv[2]); print('buffer %s: engine %d dropouts, bare stream %d, ratio %s' % (sys.argv[3], e, b, ('%.2f' % (e / b)) if b else ('1.00' if e == 0 else 'inf')))" "$engine" "$bare" "$frames"
  fi
done
