#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#
#   scripts/test.sh [--sanitize]
#
# --sanitize (or ZEB_SANITIZE=1): afterwards builds everything again with AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer in build/sanitize (ZEB_SANITIZE_BUILD_DIR) and runs
# every test there; any finding fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEB_BUILD_DIR:-$root/build/test}"
sanitize_build="${ZEB_SANITIZE_BUILD_DIR:-$root/build/sanitize}"
jobs="${ZEB_JOBS:-$(nproc)}"
sanitize="${ZEB_SANITIZE:-0}"

for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

build_and_test() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" --parallel "$jobs"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600
}

"$root/scripts/install-deps.sh"
build_and_test "$build" -DZEB_SANITIZE=OFF
if [ "$sanitize" = 1 ]; then
  build_and_test "$sanitize_build" -DZEB_SANITIZE=ON
fi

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
