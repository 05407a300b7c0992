#!/bin/sh
# The Debian package: cpack -G DEB from the build folder given, into a temporary folder; the
# package holds the installed tree under /usr and names its library dependencies. Skipped
# (status 77) where cpack or dpkg-deb is missing.
set -eu
build=$1
command -v cpack >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1 || {
    echo "cpack or dpkg-deb is not installed: the package is not checked"
    exit 77
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
    cat "$out/cpack.log"
    exit 1
}
deb=$(ls "$out"/particle-demo_*.deb)
status=0
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
id=org.particledemo.ParticleDemo
for file in ./usr/bin/particle-demo ./usr/share/particle-demo/hlsl.fx \
    ./usr/share/particle-demo/InBox.x ./usr/share/particle-demo/star.x \
    ./usr/share/particle-demo/star.png "./usr/share/applications/$id.desktop" \
    "./usr/share/metainfo/$id.metainfo.xml" ./usr/share/man/man6/particle-demo.6 \
    "./usr/share/icons/hicolor/48x48/apps/$id.png" \
    "./usr/share/icons/hicolor/scalable/apps/$id.svg"; do
    echo "$contents" | grep -qx "$file" || {
        echo "FAIL: $file is not in the package"
        status=1
    }
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libfreetype6 libfontconfig1 libc6; do
    echo "$depends" | grep -q "$library" || {
        echo "FAIL: the package does not depend on $library: $depends"
        status=1
    }
done
[ "$(dpkg-deb -f "$deb" Package)" = particle-demo ] || status=1
exit $status
