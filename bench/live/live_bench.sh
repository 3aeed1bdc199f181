#!/bin/bash
# What listening costs: the real program, its window on a private Xvfb (Mesa's software OpenGL),
# capturing the monitor of a private PulseAudio server's null sink. For each run it starts the
# program afresh and measures, over fixed intervals, the CPU time the process and each of its
# threads spent (utime + stime from /proc), the frames it drew and its resident memory, and
# beside them the CPU time of the X server ("xvfb"), which copies and moves pixels for it:
#   silence    nothing played into the sink;
#   noise      white noise at a receiver's usual level, played with paplay;
#   receiving  the example transmission of wefax-testsig, measured while the chart is drawn;
#   viewer     the same with the chart viewer shown instead of the strip (settings: view =
#              "chart"), the chart upright and fitted to the window's width, following its
#              newest line;
#   long       a chart of LONG_LINES lines at 240 LPM, given to the program as its recording, so
#              that it fills the strip within seconds; measured once it has been saved, with the
#              whole chart on screen (also the peak resident memory of that run).
# It prints each run and then the medians over the runs, then one frame's CPU (live-frame
# below: the real window with 200, 1000 and 4200 lines, one more arriving each frame) at
# 1280x720 and at 3840x2160, in the strip and in the chart viewer. A benchmark, not a test: it asserts no
# timing. Everything it starts is stopped by process id. Frames are counted from the line the
# window writes on standard error for each frame drawn when VELMARIS_WEFAX_FRAME_STATS is set.
#
#   live_bench.sh <build-tree>      (make bench-live)
# Environment: RUNS (3), INTERVAL seconds per measurement (20), INTERVALS to measure (all five:
# "silence noise receiving viewer long"), WINDOW (1280x720, or "fill": the window fills the 3840x2160
# screen), UI_SCALE (the settings' zoom, 1), LONG_LINES (4200), FRAMES=0 to leave out the frame
# benchmark, NOISE_RMS (0.18 of full scale), KEEP=dir to keep logs, results and
# profiles there, PERF=1 to record a perf profile of every interval, APP_ENV="NAME=value ..." to
# add variables to the program's environment (LP_NUM_THREADS=0, say).
set -u
tree=${1:?usage: live_bench.sh <build-tree>}
program=$tree/apps/wefax/src/main/velmaris-wefax
testsig=$tree/testing/wefax-testsig
noise_tool=$tree/bench/live/live-noise
chart_tool=$tree/bench/live/live-chart
window_tool=$tree/bench/live/live-window
frame_tool=$tree/bench/live/live-frame
window=${WINDOW:-1280x720}
ui_scale=${UI_SCALE:-1}
long_lines=${LONG_LINES:-4200}
runs=${RUNS:-3}
interval=${INTERVAL:-20}
noise_rms=${NOISE_RMS:-0.18}
intervals=" ${INTERVALS:-silence noise receiving viewer long} "
# The example transmission: 5 s start tone, 20 s phasing, then the chart; drawing is under way
# by 30 s.
receive_lead=30

for f in "$program" "$testsig" "$noise_tool" "$chart_tool" "$window_tool" "$frame_tool"; do
    [ -x "$f" ] || { echo "missing $f: build the tree first" >&2; exit 1; }
done
for tool in Xvfb pulseaudio paplay pactl; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run tools/install-deps" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wefax-live-bench-XXXXXX")
results=$work/results.txt
: >"$results"
ticks=$(getconf CLK_TCK)
xvfb_pid=
pulse_pid=
app_pid=
player_pid=
perf_pid=

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

cleanup() {
    stop_pid "$perf_pid"
    stop_pid "$player_pid"
    stop_pid "$app_pid"
    stop_pid "$pulse_pid"
    stop_pid "$xvfb_pid"
    if [ -n "${KEEP:-}" ]; then
        mkdir -p "$KEEP" && cp -r "$work"/. "$KEEP"/
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "live bench: $*" >&2
    exit 1
}

. "$(dirname "$0")/../../testing/xvfb.sh"
# A screen large enough for the largest window measured.
start_xvfb "$work" 3840x2160
[ -n "$display" ] || fail "Xvfb did not start"

# A user-mode sound server of our own with one null sink whose monitor is the default source.
pulse=$work/pulse
mkdir -p "$pulse"/runtime "$pulse"/state "$pulse"/config "$pulse"/home
socket=$pulse/native
server=unix:$socket
cat >"$pulse/server.pa" <<EOF
load-module module-null-sink sink_name=wefax_null rate=48000
set-default-sink wefax_null
set-default-source wefax_null.monitor
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
EOF
echo "autospawn = no" >"$pulse/client.conf"
env HOME="$pulse/home" XDG_RUNTIME_DIR="$pulse/runtime" PULSE_RUNTIME_PATH="$pulse/runtime" \
    PULSE_STATE_PATH="$pulse/state" XDG_CONFIG_HOME="$pulse/config" \
    PULSE_CLIENTCONFIG="$pulse/client.conf" \
    pulseaudio --daemonize=no --system=false --exit-idle-time=-1 -n -F "$pulse/server.pa" \
    --use-pid-file=false --realtime=false --high-priority=false --disable-shm=yes \
    --log-target=stderr </dev/null >"$work/pulse.log" 2>&1 &
pulse_pid=$!
export PULSE_CLIENTCONFIG=$pulse/client.conf
for _ in $(seq 300); do
    pactl --server="$server" info >/dev/null 2>&1 && break
    kill -0 "$pulse_pid" 2>/dev/null || fail "the sound server ended: $(cat "$work/pulse.log")"
    sleep 0.05
done
pactl --server="$server" info >/dev/null 2>&1 || fail "the sound server does not answer"

"$testsig" "$work/transmission.wav" >/dev/null || fail "could not write the transmission"
"$noise_tool" "$work/noise.wav" $((interval + 10)) "$noise_rms" || fail "could not write the noise"
if [[ $intervals == *" long "* ]]; then
    "$chart_tool" "$work/long.wav" "$long_lines" || fail "could not write the long chart"
fi

play() {
    paplay --device=wefax_null --server="$server" "$1" >>"$work/player.log" 2>&1 &
    player_pid=$!
}

# Listening once the program records from the monitor, and a little after.
wait_for_capture() {
    for _ in $(seq 300); do
        [ -n "$(pactl --server="$server" list short source-outputs 2>/dev/null)" ] && break
        sleep 0.1
    done
    [ -n "$(pactl --server="$server" list short source-outputs 2>/dev/null)" ] ||
        fail "the program does not capture: $(cat "$output")"
    sleep 3
}

# The example transmission played, and measured as interval $1 once its chart is being drawn.
measure_reception() {
    play "$work/transmission.wav"
    sleep "$receive_lead"
    measure "$run" "$1" "$output"
    stop_pid "$player_pid"
    player_pid=
}

# "<total ticks>" then "<tid> <name> <ticks>" per thread.
cpu_sample() {
    local pid=$1
    awk '{ sub(/^[^)]*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || echo 0
    for task in /proc/"$pid"/task/*; do
        local name
        name=$(cat "$task/comm" 2>/dev/null) || continue
        awk -v tid="${task##*/}" -v name="${name// /_}" \
            '{ sub(/^[^)]*\) /, ""); print tid, name, $12 + $13 }' "$task/stat" 2>/dev/null
    done
}

frames_drawn() { grep -c '^frame ' "$1" 2>/dev/null || true; }

# The X server's CPU ticks: it copies what the program presents, and moves what the program asks
# it to move, on the program's behalf.
server_ticks() { awk '{ sub(/^[^)]*\) /, ""); print $12 + $13 }' "/proc/$xvfb_pid/stat" 2>/dev/null || echo 0; }

now_ns() { date +%s%N; }

# measure <run> <name> <program output>: one interval; appends a line to the results.
measure() {
    local run=$1 name=$2 output=$3
    cpu_sample "$app_pid" >"$work/before"
    local x0 x1
    x0=$(server_ticks)
    local frames0 t0
    frames0=$(frames_drawn "$output")
    t0=$(now_ns)
    if [ -n "${PERF:-}" ]; then
        perf record -q -g -o "$work/perf-$run-$name.data" -p "$app_pid" >/dev/null 2>&1 &
        perf_pid=$!
    fi
    sleep "$interval"
    if [ -n "$perf_pid" ]; then
        kill -INT "$perf_pid" 2>/dev/null
        wait "$perf_pid" 2>/dev/null
        perf_pid=
    fi
    cpu_sample "$app_pid" >"$work/after"
    x1=$(server_ticks)
    local frames1 t1 rss peak
    frames1=$(frames_drawn "$output")
    t1=$(now_ns)
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status")
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$app_pid/status")
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended during $name"
    # Threads are grouped by name; Mesa's numbered rendering threads count as one group. The
    # kernel keeps 15 bytes of a name, which leaves the session thread "velmaris-wefax-".
    awk -v run="$run" -v name="$name" -v ticks="$ticks" -v wall_ns="$((t1 - t0))" \
        -v frames="$((frames1 - frames0))" -v rss="$rss" -v peak="$peak" \
        -v server="$((x1 - x0))" '
        function group(n) {
            if (n == "velmaris-wefax") return "main"
            if (n == "velmaris-wefax-") return "session"
            sub(/-[0-9]+$/, "-*", n)
            return n
        }
        FNR == 1 { if (FILENAME == ARGV[1]) total0 = $1; else total1 = $1; next }
        FILENAME == ARGV[1] { start[$1] = $3; next }
        { d = $3 - ($1 in start ? start[$1] : 0); g = group($2); used[g] += d
          if (!(g in seen)) { seen[g] = 1; order[++n] = g } }
        END {
            wall = wall_ns / 1e9
            printf "%s %s cpu %.2f fps %.1f rss_mb %.1f peak_mb %.1f", run, name,
                100 * (total1 - total0) / ticks / wall, frames / wall, rss / 1024, peak / 1024
            for (i = 1; i <= n; i++) printf " %s %.2f", order[i], 100 * used[order[i]] / ticks / wall
            printf " xvfb %.2f\n", 100 * server / ticks / wall
        }' "$work/before" "$work/after" >>"$results"
    tail -n 1 "$results"
}

# start_program <run> <tag> [recording]: the program afresh in a home of its own, with the
# settings' zoom (and the lines of $settings), its window filling the screen when asked for.
settings=
start_program() {
    local home=$work/home-$1-$2
    mkdir -p "$home/run" "$home/.config/velmaris/wefax"
    chmod 700 "$home/run"
    # A float: the settings file takes no whole number for the zoom.
    printf 'ui_scale = %.2f\n%s' "$ui_scale" "$settings" >"$home/.config/velmaris/wefax/config.toml"
    output=$work/program-$1-$2.txt
    received=$home/Pictures/Velmaris\ WEFAX/Received
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" DISPLAY="$display" \
        LIBGL_ALWAYS_SOFTWARE=1 PULSE_SERVER="$server" PULSE_CLIENTCONFIG="$pulse/client.conf" \
        VELMARIS_WEFAX_FRAME_STATS=1 ${APP_ENV:-} "$program" ${3:+"$3"} >"$output" 2>&1 &
    app_pid=$!
    for _ in $(seq 300); do
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended: $(cat "$output")"
        [ "$(frames_drawn "$output")" -gt 0 ] && break
        sleep 0.1
    done
    if [ "$window" = fill ]; then
        "$window_tool" "$display" velmaris-wefax || fail "no window to fill the screen with"
    fi
}

for run in $(seq "$runs"); do
    if [[ $intervals == *" silence "* || $intervals == *" noise "* ||
        $intervals == *" receiving "* ]]; then
        start_program "$run" live
        wait_for_capture

        if [[ $intervals == *" silence "* ]]; then
            measure "$run" silence "$output"
        fi
        if [[ $intervals == *" noise "* ]]; then
            play "$work/noise.wav"
            sleep 3
            measure "$run" noise "$output"
            stop_pid "$player_pid"
            player_pid=
        fi
        if [[ $intervals == *" receiving "* ]]; then
            measure_reception receiving
        fi
        stop_pid "$app_pid"
        app_pid=
    fi
    if [[ $intervals == *" viewer "* ]]; then
        settings=$'view = "chart"\n'
        start_program "$run" viewer
        settings=
        wait_for_capture
        measure_reception viewer
        stop_pid "$app_pid"
        app_pid=
    fi
    if [[ $intervals == *" long "* ]]; then
        start_program "$run" long "$work/long.wav"
        # The whole chart is in the strip once it has been saved.
        for _ in $(seq 1200); do
            kill -0 "$app_pid" 2>/dev/null || fail "the program ended: $(cat "$output")"
            compgen -G "$received/*.png" >/dev/null && break
            sleep 0.1
        done
        compgen -G "$received/*.png" >/dev/null || fail "the long chart was not saved"
        sleep 3
        measure "$run" long "$output"
        stop_pid "$app_pid"
        app_pid=
    fi
done

echo
echo "medians of $runs runs, $interval s intervals (CPU in % of one core, resident memory in MB):"
for name in $intervals; do
    awk -v name="$name" '
        $2 == name { for (i = 3; i < NF; i += 2) { key = $i; if (!(key in count)) order[++n] = key
                                                    values[key, ++count[key]] = $(i + 1) } }
        function median(key,    m, i, j, v, t) {
            m = count[key]
            for (i = 1; i <= m; i++) v[i] = values[key, i]
            for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
                t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
        }
        END {
            printf "%-10s", name
            for (i = 1; i <= n; i++) printf " %s %.2f", order[i], median(order[i])
            printf "\n"
        }' "$results"
done

if [ "${FRAMES:-1}" != 0 ]; then
    echo
    echo "one frame's CPU (ms, window thread, which renders too), a line arriving each frame, zoom $ui_scale:"
    for view in strip chart; do
        for lines in 200 1000 4200; do
            for size in 1280x720 3840x2160; do
                env -i PATH=/usr/bin:/bin HOME="$work" DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 \
                    "$frame_tool" "$lines" "$size" 200 "$ui_scale" "$view" 2>/dev/null ||
                    fail "bench_frame failed"
            done
        done
    done
fi
