#!/usr/bin/env bash
# Builds qdrfix.msi from the staged qdrfix.exe, qdrfix-cli.exe and README.txt.
# Usage: make-msi.sh VERSION STAGE-DIR OUTPUT.msi
# wixl (msitools 0.101) leaves the database's code page unset and stores a
# non-ASCII text empty, so the package is built with ASCII placeholders, then
# given code page 932 and its Japanese texts through msibuild. wixl has no
# AllowSameVersionUpgrades: the upgrade row is given VersionMaxInclusive
# (0x200) beside MigrateFeatures (1) as WiX would, so that a rebuild of the
# same version, with a product code of its own, replaces the one installed.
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
# The entry in the list of installed programs: its icon, which wixl leaves
# out of the Icon table that ARPPRODUCTICON names, and its size in KB
# (ARPSIZE), which Windows no longer works out for a package itself.
mkdir "$codepage/Icon"
cp "$here/../../win32/qdrfix.ico" "$codepage/Icon/qdrfix.ico"
printf 'Name\tData\r\ns72\tv0\r\nIcon\tName\r\nqdrfix.ico\tqdrfix.ico\r\n' >"$codepage/Icon.idt"
kilobytes=$(( ($(cat "$stage/qdrfix.exe" "$stage/qdrfix-cli.exe" "$stage/README.txt" | wc -c) + 1023) / 1024 ))
# msibuild reads a table's streams relative to the folder it runs in.
(cd "$codepage" && msibuild "$out" -i Icon.idt \
    -q "INSERT INTO Property (Property, Value) VALUES ('ARPSIZE', '$kilobytes')")
# Attributes is part of the Upgrade table's key, which SQL cannot update:
# the table goes out and back in with the row changed.
msiinfo export "$out" Upgrade |
    awk -F'\t' -v OFS='\t' -v ORS='\r\n' '{ sub(/\r$/, "") }
        $7 == "WIX_UPGRADE_DETECTED" && int($5 / 512) % 2 == 0 { $5 += 512 } { print }' >"$codepage/Upgrade.idt"
msibuild "$out" -i "$codepage/Upgrade.idt"
if [[ "$(msiinfo export "$out" Upgrade | tr -d '\r' |
    awk -F'\t' '$7 == "WIX_UPGRADE_DETECTED" { print $5 }')" != 513 ]]; then
    echo "make-msi.sh: the upgrade row of $out does not take the same version" >&2
    exit 1
fi
# Every placeholder must be gone.
if for table in Registry Shortcut LaunchCondition; do msiinfo export "$out" "$table"; done |
    grep '@[a-z-]*@'; then
    echo "make-msi.sh: a placeholder is left in $out" >&2
    exit 1
fi
