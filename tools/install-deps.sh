#!/usr/bin/env bash
# Installs the Debian packages Kelvane needs to build and test, only those that
# are missing, so a second run costs nothing and needs no network. clang's
# sanitizer and libFuzzer runtimes are a recommendation of its packages, not a
# dependency, and recommendations are not installed here, so they are named.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev zlib1g-dev
          libssl-dev qt6-base-dev libqt6svg6 qt6-translations-l10n xvfb xauth unzip zip p7zip-full libarchive-tools python3
          e2fsprogs util-linux dpkg-dev file
          clang libclang-rt-14-dev clang-format-14)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
