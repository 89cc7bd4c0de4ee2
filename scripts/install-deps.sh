#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing when all are present.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev
  libcurl4-openssl-dev libmbedtls-dev zlib1g-dev nlohmann-json3-dev
  ca-certificates
  # tests: TLS test CA, test server, archives made by a real producer
  openssl python3 python3-cryptography zip
  # the Windows programs: cross build, tests under wine, the package's smoke test on a virtual display
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb unzip
  # the Windows dependency folder (scripts/windows-deps.sh): zlib for Windows, the build machine's Qt
  # tools, unpacking the packed folder, building from Debian's source packages
  gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev libz-mingw-w64
  qt6-base-dev-tools xz-utils perl make dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
