#!/usr/bin/env bash
# Renews docs/station-scan-zh.png and docs/station-scan-en.png: the station's window in scan mode, drawn offscreen
# in each language, connected to a simulated reader after two scanned products were written and a scan refused
# (tests/station/scanshot.cpp).
#   docs/scan-screenshot.sh [build dir]          (default: build)
# Needs the CJK fonts (fonts-noto-cjk).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)

cmake --build "$build" --target scanshot >/dev/null
for shot in zh:zh_CN.UTF-8 en:en_US.UTF-8; do
    env -u LANGUAGE -u LC_MESSAGES -u LANG LC_ALL="${shot#*:}" QT_QPA_PLATFORM=offscreen \
        "$build/tests/scanshot" "$here/station-scan-${shot%%:*}.png"
done
