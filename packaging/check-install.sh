#!/bin/sh
# The install tree: installs the build folder given into a temporary DESTDIR for /usr, checks
# that every file is there, validates the desktop entry, the metainfo and the manual page
# with the system's tools when they are installed, and runs the installed program from
# another folder on the headless backend: it must find its media and end cleanly.
set -eu
build=$1
stage=$(mktemp -d)
elsewhere=$(mktemp -d)
trap 'rm -rf "$stage" "$elsewhere"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/usr"
id=org.particledemo.ParticleDemo

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

for file in bin/particle-demo \
    share/particle-demo/hlsl.fx share/particle-demo/InBox.x share/particle-demo/star.x \
    share/particle-demo/star.png \
    "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
    share/man/man6/particle-demo.6 \
    "share/icons/hicolor/16x16/apps/$id.png" "share/icons/hicolor/32x32/apps/$id.png" \
    "share/icons/hicolor/48x48/apps/$id.png" "share/icons/hicolor/256x256/apps/$id.png" \
    "share/icons/hicolor/scalable/apps/$id.svg"; do
    [ -f "$root/$file" ] || fail "$file is not installed"
done
[ -x "$root/bin/particle-demo" ] || fail "bin/particle-demo is not executable"
# Nothing else: no tests, benchmarks or build files.
extra=$(cd "$root" && find . -type f | grep -v -e '^./bin/particle-demo$' -e '^./share/' || true)
[ -z "$extra" ] || fail "unexpected files installed: $extra"

# Each icon is the size its folder says.
if command -v identify >/dev/null 2>&1; then
    for size in 16 32 48 256; do
        got=$(identify -format '%wx%h' "$root/share/icons/hicolor/${size}x${size}/apps/$id.png")
        [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
    done
fi

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate"
else
    echo "desktop-file-validate is not installed: the desktop entry is not validated"
fi
if command -v appstreamcli >/dev/null 2>&1; then
    appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" >/dev/null ||
        fail "appstreamcli validate: $(appstreamcli validate --no-net \
            "$root/share/metainfo/$id.metainfo.xml" 2>&1)"
else
    echo "appstreamcli is not installed: the metainfo is not validated"
fi
if command -v man >/dev/null 2>&1; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
        "$root/share/man/man6/particle-demo.6" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "the manual page: $warnings"
fi

# The desktop entry starts the program by its name on the PATH.
exec_line=$(sed -n 's/^Exec=//p' "$root/share/applications/$id.desktop")
[ "$exec_line" = "particle-demo" ] || fail "Exec=$exec_line"

version=$("$root/bin/particle-demo" --version) || fail "--version failed"
case "$version" in
    "particle-demo "*) ;;
    *) fail "--version printed '$version'" ;;
esac

# Started from a folder without media, the installed copy finds its own.
cd "$elsewhere"
run=0
PLATFORM_BACKEND=headless PLATFORM_EXIT_AFTER_FRAMES=30 PLATFORM_REPORT=1 \
    "$root/bin/particle-demo" 2>"$elsewhere/stderr.txt" || run=$?
[ "$run" -eq 0 ] || fail "the installed program exited with $run: $(cat "$elsewhere/stderr.txt")"
grep -q '^frames 30 ' "$elsewhere/stderr.txt" || fail "no 30 frames: $(cat "$elsewhere/stderr.txt")"
if grep -q -e 'not found' -e 'message box:' -e 'warning' "$elsewhere/stderr.txt"; then
    fail "the installed program complained: $(cat "$elsewhere/stderr.txt")"
fi
exit $status
