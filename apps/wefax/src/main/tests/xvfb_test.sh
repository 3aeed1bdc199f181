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

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/first.err "$work"/home/.local/state/velmaris/wefax/logs/velmaris-wefax.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    exit 1
}

# A display number nobody uses; Xvfb refuses one that is taken, so try the next then.
display=
for n in $(seq 90 160); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        display=":$n"
        break
    fi
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
done
[ -n "$display" ] || fail "no display for Xvfb"

"$testsig" "$work/transmission.wav" || fail "could not make the recording"
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
run_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display"
         LIBGL_ALWAYS_SOFTWARE=1 PULSE_SERVER=unix:/nonexistent)

"${run_env[@]}" "$program" "$work/transmission.wav" >"$work/first.out" 2>"$work/first.err" &
app_pid=$!

# The recording counts as opened once the program holds it open for its feeder.
opened=
for _ in $(seq 400); do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
    for fd in /proc/"$app_pid"/fd/*; do
        if [ "$(readlink "$fd" 2>/dev/null)" = "$work/transmission.wav" ]; then opened=1; break; fi
    done
    [ -n "$opened" ] && break
    sleep 0.05
done
[ -n "$opened" ] || fail "the recording was not opened"

log="$work/home/.local/state/velmaris/wefax/logs/velmaris-wefax.log"
head -n 1 "$log" | grep -q " Velmaris WEFAX 0.4.2 starting on linux$" || fail "first log line"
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
