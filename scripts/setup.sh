#!/usr/bin/env bash
# Installs, through apt-get, only the Debian packages that are missing.
# Usage: scripts/setup.sh            what the Linux build needs
#        scripts/setup.sh package    and what scripts/package.sh needs
#        scripts/setup.sh tidy       and clang-tidy
#        scripts/setup.sh windows    what the Windows cross-build, its installer and wine need
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    googletest libgtest-dev libbenchmark-dev
    libcli11-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    qt6-base-private-dev qt6-translations-l10n
    fonts-ipafont-gothic
    xvfb xauth imagemagick openbox x11-utils
    libfuse3-dev fuse3
    dbus-daemon libglib2.0-bin desktop-file-utils
)
if [[ "${1:-}" == package ]]; then
    packages+=(debhelper lintian devscripts appstream appstream-compose desktop-file-utils)
fi
if [[ "${1:-}" == tidy ]]; then
    packages+=(clang-tidy)
fi
if [[ "${1:-}" == windows ]]; then
    packages=(
        make cmake googletest libcli11-dev
        g++-mingw-w64-x86-64-posix wine64 wine
        wixl msitools
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=900 update -q
$sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
