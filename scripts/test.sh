#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEB_BUILD_DIR:-$root/build/test}"
jobs="${ZEB_JOBS:-$(nproc)}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600

# The Windows build and its tests under wine, against the Windows dependency folder. That folder is
# filled by scripts/windows-deps.sh, never here: its Qt build alone outlasts CI's time on 2 cores.
windows_deps="${ZEB_WINDOWS_DEPS_DIR:-/var/cache/zeb-windows-deps/v1}"
windows_build="${ZEB_WINDOWS_BUILD_DIR:-$root/build/windows}"
if [ ! -f "$windows_deps/stamps/complete" ]; then
  echo "Windows suites: skipped, because the Windows dependency folder $windows_deps is not complete" \
    "(fill it with scripts/windows-deps.sh, about an hour of building, then run this again)"
  exit 0
fi
# A folder completed by an earlier recipe lacks only the steps added since, such as Qt Serial Port
# with the current patches (seconds of building); the script adds them and skips the rest.
if ! "$root/scripts/windows-deps.sh"; then
  echo "Windows suites: skipped, because scripts/windows-deps.sh could not bring $windows_deps up to date"
  exit 0
fi
# The Windows test programs meet simulated devices that run here, from the native build.
cmake -S "$root" -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DZEB_WINDOWS_DEPS_DIR="$windows_deps" \
  -DZEB_NATIVE_BUILD_DIR="$build"
cmake --build "$windows_build" --parallel "$jobs"
ctest --test-dir "$windows_build" --output-on-failure --parallel "$jobs" --timeout 600
