#!/bin/sh
# The GTK tests' precondition, as a test of its own so that the CTest summary says why they
# were skipped: an X display that answers, and the tools they drive it with. Prints what is
# missing and exits 77 (skipped) when anything is.
for tool in xdotool xwininfo xdpyinfo import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (scripts/setup-deps ci): the GTK tests skip"
        exit 77
    fi
done
if [ -z "${DISPLAY:-}" ]; then
    echo "DISPLAY is not set: the GTK tests skip (run them under Xvfb, as .ci/run does)"
    exit 77
fi
if ! xdpyinfo >/dev/null 2>&1; then
    echo "the X display $DISPLAY does not answer: the GTK tests skip"
    exit 77
fi
echo "the X display $DISPLAY answers"
