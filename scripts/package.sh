#!/usr/bin/env bash
# Makes the Debian package from a clean build and checks it: lintian with no
# error or warning, hardening, the desktop entry and the AppStream metainfo.
# Usage: scripts/package.sh            build-package/qdrfix_<version>_amd64.deb
#        scripts/package.sh windows    the Windows zip and qdrfix.msi, through package-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == windows ]]; then
    shift
    exec scripts/package-windows.sh "$@"
fi
scripts/setup.sh package

version=$(sed -n 's/^project(qdrfix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
if [[ "$version" != "$changelog" ]]; then
    echo "CMakeLists.txt says $version, debian/changelog says $changelog" >&2
    exit 1
fi

# dpkg-buildpackage builds in the source tree and writes to its parent, so
# the sources are copied: what git tracks or would track, as they are now.
out=build-package
rm -rf "$out"
src="$out/qdrfix-$version"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e "$f" ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
(cd "$src" && dpkg-buildpackage -b -us -uc -J"$(nproc)")
deb="$out/qdrfix_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"

lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb"

tree="$out/tree"
dpkg-deb -x "$deb" "$tree"
# PIE, stack protector, full RELRO and BIND_NOW must show in the binaries.
# Fortify shows only where a size is unknown at compile time; hardening-check
# finds none, so the flag is checked on the compile commands instead.
for program in "$tree"/usr/bin/*; do
    report=$(hardening-check "$program" || true)
    echo "$report"
    for feature in "Position Independent Executable" "Stack protected" \
        "Read-only relocations" "Immediate binding"; do
        grep -q "^ $feature: yes" <<<"$report"
    done
done
commands="$src/obj-$(dpkg-architecture -qDEB_HOST_MULTIARCH)/compile_commands.json"
if grep '"command"' "$commands" | grep -v -e '-D_FORTIFY_SOURCE=2' ||
    grep '"command"' "$commands" | grep -v -e '-O2'; then
    echo "compiled without -O2 -D_FORTIFY_SOURCE=2" >&2
    exit 1
fi
desktop-file-validate "$tree"/usr/share/applications/*.desktop
appstreamcli validate --pedantic --no-net "$tree"/usr/share/metainfo/*.xml
# The catalog that software centres read must list the application.
appstreamcli compose --no-color --origin=qdrfix --result-root="$out/compose" "$tree" |
    tee "$out/compose.log"
grep -q '<id>io.github.qdrfix.qdrfix</id>' <(zcat "$out"/compose/usr/share/swcatalog/xml/qdrfix.xml.gz)
echo "$deb"
