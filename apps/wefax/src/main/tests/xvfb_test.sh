#!/bin/bash
# The real program under Xvfb with Mesa's software OpenGL: it starts with a temporary HOME,
# opens the recording named on its command line, and later copies started meanwhile hand it
# their recording or ask for its window, say so and leave with status 0.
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

# A second copy hands its recording to the first, which opens it as if it had been dropped; the
# path is relative to the second copy's own folder. A third copy, with no recording, only asks
# for the window.
cp "$work/transmission.wav" "$work/second copy.wav"
(cd "$work" && "${run_env[@]}" timeout 60 "$program" "second copy.wav") \
    >"$work/second.out" 2>"$work/second.err"
status=$?
[ "$status" -eq 0 ] || fail "second copy ended with $status"
[ -s "$work/second.out" ] && fail "second copy printed on standard output"
[ "$(cat "$work/second.err")" = "The running copy opens $work/second copy.wav." ] ||
    fail "second copy said: $(cat "$work/second.err")"
"${run_env[@]}" timeout 60 "$program" >"$work/third.out" 2>"$work/third.err"
status=$?
[ "$status" -eq 0 ] || fail "third copy ended with $status"
[ "$(cat "$work/third.err")" = "The running copy was brought to the front." ] ||
    fail "third copy said: $(cat "$work/third.err")"

# The first copy logs each request as its window takes it, in order.
taken=
for _ in $(seq 1200); do
    grep -q "a later start asks for the window" "$log" && { taken=1; break; }
    sleep 0.05
done
[ -n "$taken" ] || fail "the first copy did not take the requests"
grep -qF "a later start hands over $work/second copy.wav" "$log" || fail "no hand-over logged"
kill -0 "$app_pid" 2>/dev/null || fail "the first copy did not keep running"
grep -q "^Error: " "$work/first.err" && fail "the first copy reported an error"
[ -S "$work/run/velmaris-wefax.sock" ] || fail "no socket beside the lock"
kill "$app_pid"
wait "$app_pid"
app_pid=
[ -e "$work/run/velmaris-wefax.sock" ] && fail "the socket outlived the copy"
echo "ok: display $display, a recording handed over and the window asked for"
exit 0
