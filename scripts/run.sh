#!/usr/bin/env bash
# Installs what is missing, builds the installer and starts it.
#
# The maker's server is fixed when the installer is built: set ZEB_SERVER_BASE_URL (https://host,
# no trailing slash) in the environment, and ZEB_CA_BUNDLE (a PEM file) when the server's
# certificate is not signed by one of the system's root CAs. Both are passed to the configure and
# kept in the build folder until set again.
#   ZEB_SERVER_BASE_URL=https://<the maker's server> ./scripts/run.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEB_BUILD_DIR:-$root/build/release}"
placeholder="https://api.vantorelrovu.example"

settings=()
if [ -n "${ZEB_SERVER_BASE_URL:-}" ]; then settings+=("-DZEB_SERVER_BASE_URL=$ZEB_SERVER_BASE_URL"); fi
if [ -n "${ZEB_CA_BUNDLE:-}" ]; then settings+=("-DZEB_CA_BUNDLE=$ZEB_CA_BUNDLE"); fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=OFF "${settings[@]}"
cmake --build "$build" --parallel "$(nproc)" --target ZEBDeviceInstaller

server="$(sed -n 's/^ZEB_SERVER_BASE_URL:[A-Z]*=//p' "$build/CMakeCache.txt")"
if [ "$server" = "$placeholder" ]; then
  echo "run.sh: built against the placeholder server address $placeholder: logging in cannot work." >&2
  echo "run.sh: point it at the maker's server: ZEB_SERVER_BASE_URL=https://<server> ./scripts/run.sh" >&2
else
  echo "run.sh: server $server"
fi
cd "$build/ui"
exec ./ZEBDeviceInstaller.exe "$@"
