#!/usr/bin/env bash
# The Windows qdrfix-cli.exe under wine, on the slowed FUSE file system that
# share_bench uses (reached through Z:) and on the local disk. Prints:
#  - detect and rewrite on the mount, with the listing checked against the
#    Linux build's on the same files, and the rewrite checked to leave no bad
#    file;
#  - open_probe: how far opens from many threads overlap under wine at all;
#  - a rewrite of 4,000 bad files against their detection on the local disk.
# Needs root (or fusermount3) and /dev/fuse. Takes about five minutes.
# Usage: scripts/bench-windows.sh [files] [delay_us]     (default 500 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
files="${1:-500}"
delay="${2:-2000}"
scripts/setup.sh windows
scripts/setup.sh
cmake -S . -B build-windows-release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQDRFIX_BUILD_WINDOW=OFF -DQDRFIX_BUILD_TESTS=OFF >/dev/null
cmake --build build-windows-release -j"$(nproc)" --target qdrfix-cli open_probe
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQDRFIX_BUILD_TESTS=OFF \
    -DQDRFIX_BUILD_WINDOW=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target latency_fs qdrfix-cli

work=$(mktemp -d /tmp/qdrfix-wine-bench-XXXXXX)
mount="$work.mnt"  # outside what the wine user is given
mkdir -p "$mount" "$work/share" "$work/local"
cleanup() {
    "${in_wine[@]}" wineserver -k >/dev/null 2>&1 || true
    fusermount3 -u "$mount" 2>/dev/null || true
    rmdir "$mount" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A data file of 128 bytes whose status word is $2.
data_file() { head -c 108 /dev/zero >"$1"; printf "\\x$(printf %02x "$2")\\x00" >>"$1"; head -c 18 /dev/zero >>"$1"; }
# As share_bench: 90% good, 5% bad, 5% other names.
for ((i = 0; i < files; i++)); do
    case $((i % 20)) in
        7) data_file "$work/share/f$i.qdr" 5 ;;
        13) data_file "$work/share/f$i.txt" 5 ;;
        *) data_file "$work/share/f$i.qdr" 0 ;;
    esac
done
for ((i = 0; i < 4000; i++)); do data_file "$work/local/f$i.qdr" 5; done
cp build-windows-release/cli/qdrfix-cli.exe build-windows-release/bench/open_probe.exe "$work/"

source scripts/wine-user.sh
wine_as_user "$work/wine" "$work"
"${in_wine[@]}" wineserver -p
"${in_wine[@]}" wineboot --init >/dev/null 2>&1 </dev/null
"${in_wine[@]}" wine cmd /c exit >/dev/null 2>&1 </dev/null
# The file system runs as root; allow_other lets the wine user in.
build-release/bench/latency_fs/latency_fs "$work/share" "$mount" "$delay" -o allow_other

# timed OUT COMMAND...: runs COMMAND with its output in OUT; sets `elapsed`.
timed() {
    local out="$1" start=$EPOCHREALTIME
    shift
    "$@" >"$out" || true
    elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
}
per_file() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.2f", t * 1000 / n }'; }
winpath() { echo "Z:${1//\//\\}"; }
exe="$work/qdrfix-cli.exe"

echo "qdrfix-cli.exe under wine $("${in_wine[@]}" wine --version), $(nproc) cores"
echo "share: $files entries (5% bad) behind latency_fs at ${delay} us per request"
expected=$( (build-release/cli/qdrfix-cli detect "$work/share" || true) | sed "s|^$work/share/||" | sort)
timed "$work/listed" "${in_wine[@]}" wine "$exe" detect "$(winpath "$mount")"
listed=$(tr -d '\r' <"$work/listed" | sed 's|.*\\||' | sort)
[[ "$listed" == "$expected" ]] && same=same || same=DIFFERENT
printf '  detect   %7.2f s  %6s ms/file  listing %s as the Linux build\n' "$elapsed" \
    "$(per_file "$elapsed" "$files")" "$same"
timed /dev/null "${in_wine[@]}" wine "$exe" rewrite "$(winpath "$mount")"
left=$(build-release/cli/qdrfix-cli detect "$work/share" | wc -l || true)
printf '  rewrite  %7.2f s  %6s ms/file  bad files left: %d\n' "$elapsed" \
    "$(per_file "$elapsed" "$files")" "$left"
echo
echo "open_probe on the share: open (share mode 0), read 2 bytes, close"
"${in_wine[@]}" wine "$work/open_probe.exe" "$(winpath "$mount")" 1 4 32 | tr -d '\r'
echo
echo "local disk: 4000 bad files"
timed /dev/null "${in_wine[@]}" wine "$exe" detect "$(winpath "$work/local")"
d=$elapsed
timed /dev/null "${in_wine[@]}" wine "$exe" rewrite "$(winpath "$work/local")"
r=$elapsed
printf '  detect %.2f s, rewrite %.2f s: rewrite/detect %sx\n' "$d" "$r" \
    "$(awk -v r="$r" -v d="$d" 'BEGIN { printf "%.2f", r / d }')"
