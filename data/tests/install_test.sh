#!/bin/bash
# Installs the build tree into a private DESTDIR and checks what a desktop reads of it: the
# desktop entry and the AppStream metainfo validate, the manual page renders and names every
# option of --help, the manual is where the program looks for it, the service's user unit runs
# the installed program, and the installed program
# (not the build tree's) decodes the example recording under Xvfb and saves its chart.
#   install_test.sh <build-dir> <example.wav>
set -u
build=$1
example=$2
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
    for f in "$work"/*.out "$work"/*.err; do
        [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    exit 1
}

root="$work/root"
prefix=/opt/velmaris
DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 ||
    fail "cmake --install"
installed="$root$prefix"
program="$installed/bin/velmaris-wefax"
[ -x "$program" ] || fail "no program at $program"
unit="$installed/lib/systemd/user/velmaris-wefax.service"
grep -qx "ExecStart=$prefix/bin/velmaris-wefax --headless" "$unit" ||
    fail "the user unit does not run the installed program: $(grep ExecStart "$unit" 2>&1)"
for size in 16 22 24 32 48 64 128 256 512; do
    icon="$installed/share/icons/hicolor/${size}x$size/apps/velmaris-wefax.png"
    file "$icon" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" || fail "icon $size: $(file "$icon")"
done

desktop="$installed/share/applications/velmaris-wefax.desktop"
desktop-file-validate "$desktop" >"$work/desktop.err" 2>&1 || fail "desktop-file-validate"
[ -s "$work/desktop.err" ] && fail "desktop-file-validate has remarks"
grep -qx 'Exec=velmaris-wefax %f' "$desktop" || fail "Exec line"
grep -qx 'MimeType=audio/x-wav;audio/wav;' "$desktop" || fail "MimeType line"
grep -q '^Categories=.*HamRadio;' "$desktop" || fail "Categories line"
appstreamcli validate --no-net "$installed/share/metainfo/example.velmaris.wefax.metainfo.xml" \
    >"$work/appstream.out" 2>&1 || fail "appstreamcli validate"

version=$("$program" --version) || fail "--version"
MANWIDTH=100 man -l "$installed/share/man/man1/velmaris-wefax.1" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man -l"
[ -s "$work/man.err" ] && fail "man -l has warnings"
grep -q "^VELMARIS-WEFAX(1)" "$work/man.txt" || fail "man page heading"
grep -qF "${version#Velmaris WEFAX }" "$work/man.txt" || fail "man page version"
"$program" --help | grep -o -- '^  --[a-z-]*' | while read -r option; do
    grep -q -- "^ *$option\b" "$work/man.txt" || { echo "man page lacks $option" >&2; exit 1; }
done || fail "the man page does not name every option"
[ -f "$installed/share/velmaris-wefax/manual/index.html" ] || fail "no manual"

. "$(dirname "$0")/../../testing/xvfb.sh"
start_xvfb "$work"
[ -n "$display" ] || fail "no display for Xvfb"
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
    LIBGL_ALWAYS_SOFTWARE=1 PULSE_SERVER=unix:/nonexistent \
    "$program" "$example" >"$work/program.out" 2>"$work/program.err" &
app_pid=$!
received="$work/home/Pictures/Velmaris WEFAX/Received"
for _ in $(seq 2400); do
    kill -0 "$app_pid" 2>/dev/null || fail "the installed program ended early"
    compgen -G "$received/*-IOC576-120LPM.png" >/dev/null && break
    sleep 0.05
done
compgen -G "$received/*-IOC576-120LPM.png" >/dev/null || fail "no chart saved from $example"
[ "$(readlink "/proc/$app_pid/exe")" = "$program" ] || fail "not the installed program running"
echo "ok: installed into $root$prefix, $(ls "$received")"
exit 0
