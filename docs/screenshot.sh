#!/usr/bin/env bash
# Renews docs/mainwindow.png: starts BatchWriter on a virtual X display against
# the simulated reader and photographs the window as it comes up.
#   docs/screenshot.sh [build dir]          (default: build)
# Needs xvfb-run, ImageMagick's import and the CJK fonts (fonts-noto-cjk).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)

if [ -z "${DISPLAY:-}" ] || [ "${TAGMILL_IN_XVFB:-}" != 1 ]; then
    TAGMILL_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build"
fi

work=$(mktemp -d)
"$build/simulator/readersim" --pty --link "$work/reader" >/dev/null &
sim=$!
trap 'kill $sim ${app:-} 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -e "$work/reader" ] && break; sleep 0.1; done
printf '[Ports]\nCOM1=%s\n' "$work/reader" >"$work/config.ini"
(cd "$work" && exec "$build/batchwriter/BatchWriter") &
app=$!
sleep 3
import -window Tagmill "$here/mainwindow.png"
echo "wrote $here/mainwindow.png"
