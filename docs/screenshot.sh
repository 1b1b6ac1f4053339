#!/usr/bin/env bash
# Renews docs/station-zh.png and docs/station-en.png: the station's window, drawn offscreen in each
# language, connected to a simulated reader after three tags were written; and docs/states/station-LANG-STATE.png,
# the window in every state of its display; and docs/station-LANG-1280x1024.png and -1920x1080.png, the window
# at those sizes with a void on its display (tests/station/stationshot.cpp).
#   docs/screenshot.sh [build dir]          (default: build)
# Needs the CJK fonts (fonts-noto-cjk).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)

cmake --build "$build" --target stationshot >/dev/null
mkdir -p "$here/states"
# The language comes from the locale alone; the locales need not be installed for that.
for shot in zh:zh_CN.UTF-8 en:en_US.UTF-8; do
    env -u LANGUAGE -u LC_MESSAGES -u LANG LC_ALL="${shot#*:}" QT_QPA_PLATFORM=offscreen \
        "$build/tests/stationshot" "$here/station-${shot%%:*}.png" "$here/states/station-${shot%%:*}" \
        "$here/station-${shot%%:*}"
done
