#!/usr/bin/env bash
# Installs what is missing, builds the installer and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEB_BUILD_DIR:-$root/build/release}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)" --target ZEBDeviceInstaller
cd "$build/ui"
exec ./ZEBDeviceInstaller.exe "$@"
