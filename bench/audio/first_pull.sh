#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long the sound server takes to start pulling a new stream (audio_first_pull), on the
# running PulseAudio server, or else on a private one with a null sink, as the end-to-end
# tests run the program.
#
#   bench/audio/first_pull.sh <build-dir> [runs]
set -euo pipefail
build=${1:?usage: first_pull.sh <build-dir> [runs]}
runs=${2:-5}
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
ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=pulseaudio "$build/bench/audio/audio_first_pull" 256 "$runs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
