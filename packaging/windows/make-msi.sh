#!/usr/bin/env bash
# Builds qdrfix.msi from the staged qdrfix.exe, qdrfix-cli.exe and README.txt.
# Usage: make-msi.sh VERSION STAGE-DIR OUTPUT.msi
# wixl (msitools 0.101) leaves the database's code page unset and stores a
# non-ASCII text empty, so the package is built with ASCII placeholders, then
# given code page 932 and its Japanese texts through msibuild.
set -euo pipefail
version="$1" stage="$2"
out="$(realpath "$3")"
here="$(cd "$(dirname "$0")" && pwd)"
# wixl finds the sources relative to the folder it runs in.
(cd "$stage" && wixl --arch x64 -D Version="$version" -o "$out" "$here/qdrfix.wxs")
codepage="$(mktemp -d)"
trap 'rm -rf "$codepage"' EXIT
printf '\r\n\r\n932\t_ForceCodepage\r\n' >"$codepage/_ForceCodepage.idt"
msibuild "$out" -i "$codepage/_ForceCodepage.idt" \
    -q "UPDATE Registry SET Value = '不良qdrを検出' WHERE Value = '@verb@'" \
    -q "UPDATE Shortcut SET Description = 'VOMTA でｴﾗｰの出るqdrﾌｧｲﾙの書替' WHERE Description = '@window-title@'" \
    -q "UPDATE LaunchCondition SET Description = 'より新しい qdrfix がインストールされています。' WHERE Description = '@newer-installed@'"
# Every placeholder must be gone.
if for table in Registry Shortcut LaunchCondition; do msiinfo export "$out" "$table"; done |
    grep '@[a-z-]*@'; then
    echo "make-msi.sh: a placeholder is left in $out" >&2
    exit 1
fi
