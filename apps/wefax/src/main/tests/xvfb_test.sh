#!/bin/bash
# The real program under Xvfb with Mesa's software OpenGL: it starts with a temporary HOME,
# opens the recording named on its command line, and a second copy started meanwhile leaves at
# once with status 0.
#   xvfb_test.sh <velmaris-wefax> <wefax-testsig>
set -u
program=$1
testsig=$2
work=$(mktemp -d)
xvfb_pid=
app_pid=

cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/first.err "$work"/home/.local/state/velmaris/wefax/logs/velmaris-wefax.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    exit 1
}

. "$(dirname "$0")/../../../../../testing/xvfb.sh"
start_xvfb "$work"
[ -n "$display" ] || fail "no display for Xvfb"
echo "Xvfb on $display"

timeout 60 "$testsig" "$work/transmission.wav" || fail "could not make the recording"
echo "recording made"
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
run_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display"
         LIBGL_ALWAYS_SOFTWARE=1 PULSE_SERVER=unix:/nonexistent)

"${run_env[@]}" "$program" "$work/transmission.wav" >"$work/first.out" 2>"$work/first.err" &
app_pid=$!

# The recording counts as opened while the program holds it open for its feeder, or once the
# chart decoded from it has been saved. Few processes per look: the machine may be busy.
received="$work/home/Pictures/Velmaris WEFAX/Received"
opened=
for _ in $(seq 1200); do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
    if compgen -G "$received/*.png" >/dev/null ||
        ls -l /proc/"$app_pid"/fd 2>/dev/null | grep -qF "$work/transmission.wav"; then
        opened=1
        break
    fi
    sleep 0.05
done
[ -n "$opened" ] || fail "the recording was not opened"
echo "recording opened"

log="$work/home/.local/state/velmaris/wefax/logs/velmaris-wefax.log"
version=$("$program" --version) || fail "--version"
head -n 1 "$log" | grep -qF " $version starting on linux" || fail "first log line"
[ -f "$work/home/.config/velmaris/wefax/config.toml" ] || fail "no settings file"

start=$(date +%s%N)
"${run_env[@]}" timeout 20 "$program" "$work/transmission.wav" >"$work/second.out" 2>"$work/second.err"
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" -eq 0 ] || fail "second copy ended with $status"
[ -s "$work/second.out" ] || [ -s "$work/second.err" ] && fail "second copy printed something"
[ "$elapsed_ms" -lt 5000 ] || fail "second copy took $elapsed_ms ms"

sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "the first copy did not keep running"
grep -q "^Error: " "$work/first.err" && fail "the first copy reported an error"
echo "ok: display $display, second copy left after $elapsed_ms ms"
exit 0
