#!/usr/bin/env bash
# Installed beside a file manager on a desktop that names no default for
# folders, the desktop entry must not become the folder opener: gio, and so
# xdg-open and every "show in folder", still answer the file manager.
# Usage: desktop_entry_test.sh DESKTOP-ENTRY
set -euo pipefail
entry="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/share/applications"
# GLib leaves out an entry whose program is not installed.
for program in qdrfix pcmanfm; do
    printf '#!/bin/sh\n' >"$tmp/bin/$program"
    chmod +x "$tmp/bin/$program"
done
cp "$entry" "$tmp/share/applications/"
cat >"$tmp/share/applications/pcmanfm.desktop" <<'END'
[Desktop Entry]
Type=Application
Name=File Manager PCManFM
Exec=pcmanfm %U
MimeType=inode/directory;
END
update-desktop-database "$tmp/share/applications"
answer="$(env -i PATH="$tmp/bin:$PATH" LC_ALL=C.UTF-8 HOME="$tmp" \
    XDG_DATA_HOME="$tmp/home" XDG_DATA_DIRS="$tmp/share" \
    XDG_CONFIG_HOME="$tmp/config" XDG_CONFIG_DIRS="$tmp/xdg" \
    gio mime inode/directory)"
echo "$answer"
grep -q '^Default application for .inode/directory.: pcmanfm.desktop$' <<<"$answer"
! grep -q qdrfix <<<"$answer"
