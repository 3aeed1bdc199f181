# Sourced by the scripts that run the real program under a virtual X server of their own.
# start_xvfb <dir> [<width>x<height>]: starts Xvfb (1280x800 unless a screen size is given), which
# picks a free display itself and names it on descriptor 3; sets xvfb_pid (to stop it by) and
# display (":N", empty when it did not start within 30 s).
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "${2:-1280x800}x24" -noreset -nolisten tcp 3>"$1/display" \
        2>"$1/xvfb.log" &
    xvfb_pid=$!
    display=
    for _ in $(seq 600); do
        kill -0 "$xvfb_pid" 2>/dev/null || break
        if [ -s "$1/display" ]; then
            display=":$(head -n 1 "$1/display")"
            break
        fi
        sleep 0.05
    done
}
