#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the press log reader's libFuzzer target with clang beside the build and runs it on a
# copy of the committed seed corpus for SECONDS. Prints the runs made and what was found.
#
#   bench/fuzz/press_log.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$(realpath "$1")
seconds=${2:-180}
root=$(cd "$(dirname "$0")/../.." && pwd)

if ! command -v clang++ >/dev/null; then
  echo "press log fuzzing: skipped, no clang++ (scripts/install-deps --bench installs it)"
  exit 0
fi
out="$build/fuzz"
cmake -S "$root/tests/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" >/dev/null
corpus=$(mktemp -d)
found=$(mktemp -d)
trap 'rm -rf "$corpus" "$found"' EXIT
cp "$root"/tests/fuzz/corpus/* "$corpus"/
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
"$out/press_log_fuzz" "$corpus" -dict="$root/tests/fuzz/press_log.dict" -max_total_time="$seconds" \
  -artifact_prefix="$found/" -print_final_stats=1 >"$found/log" 2>&1 || status=$?
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$found/log" | grep -o '[0-9]*$' || echo 0)
crashes=$(find "$found" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' | wc -l)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "press log fuzzing: $runs runs in $seconds s, $(ls "$corpus" | wc -l) inputs in the corpus, $crashes crashes (exit $status)"
if [ "$crashes" -ne 0 ] || [ "$status" -ne 0 ]; then
  tail -n 30 "$found/log"
  for f in "$found"/crash-* "$found"/leak-* "$found"/timeout-* "$found"/oom-*; do
    [ -e "$f" ] && { echo "input $f:"; od -c "$f" | head -n 10; }
  done
  exit 1
fi
