#!/usr/bin/env bash
# Renews docs/dashboard-{zh,en}-{1920x1080,1280x720}.png: tagmill-dashboard's page in headless Chromium, in
# each language at the hall's two screen sizes, over a journal that three tagwriter stations share, each with its
# own simulated reader; the third station's reader is stopped half-way, so that its alarm shows.
# With TAGMILL_SHOT_ORDERS=6: docs/dashboard-{zh,en}-1920x1080-6-orders.png, six stations each on an order of
# its own, of 2,500 to 1,000,000 tags.
#   docs/dashboard-screenshot.sh [build dir]          (default: build)
# Needs chromium and the CJK fonts (fonts-noto-cjk).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
cmake --build "$build" --target tagmill-dashboard tagwriter readersim >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Stopped from outside too: the EXIT trap runs, so the simulators go with the script.
trap 'exit 130' INT TERM

orders=${TAGMILL_SHOT_ORDERS:-1}
if [ "$orders" -gt 1 ]; then
    stations=$orders sizes=1920x1080 suffix="-$orders-orders"
else
    stations=3 sizes="1920x1080 1280x720" suffix=
fi
numbers=(5000 20000 100000 480000 1000000 2500 750 60000 3000)
letters=(A B C D E F G H I)

sims=()
for n in $(seq "$stations"); do
    "$build/simulator/readersim" --pty --link "$work/reader$n" --operator-mode 400 --operator-jitter 400 \
        --operator-dwell 200 --seed "$n" --first-serial "$((n * 100000))" >/dev/null &
    sims+=($!)
    pids+=($!)
done
for n in $(seq "$stations"); do
    # One order for all three stations, or one each.
    k=$(( orders > 1 ? n - 1 : 0 ))
    for _ in $(seq 100); do [ -e "$work/reader$n" ] && break; sleep 0.1; done
    mkdir "$work/s$n"
    cat >"$work/s$n/config.ini" <<INI
[Ports]
COM1=$work/reader$n
[SendReader]
baudrate=115200
[Write]
timeout=0
[InitData]
first_epc=$(printf '3012D89B7009DFC0%08X' $((k * 0x1000000 + 0x2711)))
scale=Hex
number=${numbers[k]}
name=订单 2027-01$(printf '%02d' $((4 + k))) · 线体 ${letters[k]}
[Journal]
path=$work/tagmill.db
station=线体-$n
INI
    (cd "$work/s$n" && exec "$build/tools/tagwriter" --leases --lease 50 --blink-ms 10 >/dev/null 2>&1) &
    pids+=($!)
    sleep 1
done
sleep "${TAGMILL_SHOT_SECONDS:-40}"
# The third reader goes away: its station raises the alarm and records it.
kill "${sims[2]}"
sleep 8

"$build/dashboard/tagmill-dashboard" --journal "$work/tagmill.db" --listen 127.0.0.1:0 >"$work/dashboard.out" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/dashboard.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/dashboard.out")
for lang in zh:zh-CN en:en-US; do
    for size in $sizes; do
        chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
            --disable-component-update --disable-sync --user-data-dir="$work/profile-${lang%%:*}-$size" \
            --accept-lang="${lang#*:}" --hide-scrollbars --window-size="${size/x/,}" --virtual-time-budget=4000 \
            --screenshot="$here/dashboard-${lang%%:*}-$size$suffix.png" "http://127.0.0.1:$port/" 2>/dev/null
    done
done
