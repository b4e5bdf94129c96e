#!/usr/bin/env bash
# Under a window manager that frames its windows after they are shown, the
# window keeps its outer size and place, and its frame stays on the screen at
# any scale.
# Usage: window_frame_test.sh QDRFIX
set -euo pipefail
program="$1"
tmp="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"
export XDG_RUNTIME_DIR="$tmp" HOME="$tmp" XDG_CONFIG_HOME="$tmp/config"
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q '#' && break; sleep 0.1; done

# Prints "left top right bottom" of the frame of the one managed window.
frame() {
    local id extents x y w h l r t b
    id="$(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*' | head -1)" || return 1
    [[ -n "$id" ]] || return 1
    extents="$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -o '[0-9]*, [0-9]*, [0-9]*, [0-9]*')" || return 1
    IFS=', ' read -r l r t b <<<"$extents"
    read -r x y w h < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
    echo "$((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))"
}

failed=0
# scale, then a check of the frame's left, top, right (exclusive), bottom.
while read -r scale check; do
    QT_SCALE_FACTOR="$scale" QT_QPA_PLATFORM=xcb "$program" "$tmp" >/dev/null 2>&1 &
    app=$!
    last=""
    ok=0
    # The window settles once the frame is known; a wrong place never does.
    for _ in $(seq 100); do
        if last="$(frame)"; then
            read -r left top right bottom <<<"$last"
            if eval "$check"; then ok=1; break; fi
        fi
        sleep 0.1
    done
    kill "$app"
    wait "$app" 2>/dev/null || true
    if ((ok)); then
        echo "scale $scale: frame $last"
    else
        echo "scale $scale: frame ${last:-never shown}, wanted $check"
        failed=1
    fi
    # The next window must not be taken for this one.
    for _ in $(seq 100); do
        xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '0x' || break
        sleep 0.1
    done
done <<'END'
1 ((left == 200 && top == 111 && right - left == 618 && bottom - top == 301))
2 ((left >= 0 && top >= 0 && right <= 1280 && bottom <= 720))
END
exit "$failed"
