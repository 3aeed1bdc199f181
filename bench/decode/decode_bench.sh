#!/bin/bash
# What --decode gets out of the machine's cores: the real program decoding one recording, then
# 20 recordings in one call, each run with a fresh output folder and a temporary home (default
# settings). It prints every run, then the medians: charts per minute for one file alone, for
# the 20 files, and the ideal of cores x one file's speed, with the share of it reached. The
# machine's load is printed before and after, since other work on it takes cores away. A
# benchmark, not a test: it asserts no timing.
#
#   decode_bench.sh <build-tree>      (make bench-decode)
# Environment: RUNS (5), FILES (20), KEEP=dir to keep the outputs there.
set -u
tree=${1:?usage: decode_bench.sh <build-tree>}
program=$tree/apps/wefax/src/main/velmaris-wefax
example=$tree/example/example-transmission.wav
runs=${RUNS:-5}
files=${FILES:-20}
for f in "$program" "$example"; do
    [ -e "$f" ] || { echo "missing $f: build the tree first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wefax-decode-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/recordings"
for i in $(seq -w 1 "$files"); do cp "$example" "$work/recordings/recording-$i.wav"; done
cores=$(nproc)

# Runs the program once on the given files; prints "<seconds> <charts>".
decode() {
    local out=$work/out-$RANDOM$RANDOM
    local start end
    start=$(date +%s.%N)
    env -u DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        "$program" --decode "$@" --output "$out" >"$work/printed" 2>"$work/errors"
    end=$(date +%s.%N)
    [ -n "${KEEP:-}" ] && cp -r "$out" "$KEEP/"
    rm -rf "$out"
    echo "$(echo "$end - $start" | bc -l) $(wc -l <"$work/printed")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "cores: $cores"
echo "load before: $(uptime)"
: >"$work/one"
: >"$work/many"
for run in $(seq "$runs"); do
    read -r seconds charts < <(decode "$work/recordings/recording-01.wav")
    echo "run $run, 1 file: ${seconds} s, $charts chart(s)"
    echo "$seconds" >>"$work/one"
    read -r seconds charts < <(decode "$work"/recordings/*.wav)
    echo "run $run, $files files: ${seconds} s, $charts chart(s)"
    [ "$charts" -eq "$files" ] || echo "  expected $files charts: $(head -c 300 "$work/errors")"
    echo "$seconds $charts" >>"$work/many"
done
echo "load after: $(uptime)"

one=$(median <"$work/one")
many=$(cut -d' ' -f1 "$work/many" | median)
charts=$(cut -d' ' -f2 "$work/many" | median)
single_rate=$(echo "60 / $one" | bc -l)
batch_rate=$(echo "$charts * 60 / $many" | bc -l)
ideal=$(echo "$cores * $single_rate" | bc -l)
printf 'median, 1 file:      %.3f s, %.1f charts per minute\n' "$one" "$single_rate"
printf 'median, %d files:    %.3f s, %.1f charts per minute\n' "$files" "$many" "$batch_rate"
printf 'ideal (%d cores x 1 file): %.1f charts per minute; reached %.0f %% (goal 80 %%)\n' \
    "$cores" "$ideal" "$(echo "100 * $batch_rate / $ideal" | bc -l)"
