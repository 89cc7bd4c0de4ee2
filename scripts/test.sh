#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#
#   scripts/test.sh [--sanitize] [--windows-only]
#
# --sanitize (or ZEB_SANITIZE=1): afterwards builds everything again with AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer in build/sanitize (ZEB_SANITIZE_BUILD_DIR) and runs
# every test there; any finding fails the run.
# --windows-only: only the Windows part; the native build (ZEB_BUILD_DIR) is built for its test
# peers, not tested.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEB_BUILD_DIR:-$root/build/test}"
sanitize_build="${ZEB_SANITIZE_BUILD_DIR:-$root/build/sanitize}"
windows_build="${ZEB_WINDOWS_BUILD_DIR:-$root/build/windows}"
jobs="${ZEB_JOBS:-$(nproc)}"
sanitize="${ZEB_SANITIZE:-0}"
windows_only=0

for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --windows-only) windows_only=1 ;;
    *) echo "usage: $0 [--sanitize] [--windows-only]" >&2; exit 2 ;;
  esac
done

configure_and_build() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$jobs"
}

run_tests() {
  ctest --test-dir "$1" --output-on-failure --parallel "$jobs" --timeout 600
}

"$root/scripts/install-deps.sh"
configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_SANITIZE=OFF
if [ "$windows_only" = 0 ]; then
  run_tests "$build"
  if [ "$sanitize" = 1 ]; then
    configure_and_build "$sanitize_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_SANITIZE=ON
    run_tests "$sanitize_build"
  fi
fi

# The Windows build and its tests under wine, against the Windows dependency folder. The script
# fills a folder that is not complete from the packed folder in ../shared/windows-deps and adds the
# steps changed since (Qt Serial Port when its patches change, seconds); it never starts the build
# from source here, which outlasts CI's time on 2 cores.
windows_deps="$("$root/scripts/windows-deps.sh" --folder)"
deps_log="$(mktemp)"
trap 'rm -f "$deps_log"' EXIT
deps_status=0
"$root/scripts/windows-deps.sh" --from-archive-only 2>&1 | tee "$deps_log" || deps_status=$?
if [ "$deps_status" = 3 ]; then
  reason="$(tail -n 1 "$deps_log" | sed 's/^windows-deps: //; s/; nothing is built (--from-archive-only)$//')"
  echo "Windows suites: skipped, because $reason, so the Windows dependency folder $windows_deps is" \
    "not complete (scripts/windows-deps.sh builds it from source, about an hour on 8 cores; then run this again)"
  exit 0
fi
if [ "$deps_status" != 0 ]; then
  echo "Windows suites: FAILED, scripts/windows-deps.sh could not bring $windows_deps up to date (exit $deps_status)" >&2
  exit 1
fi
# The Windows test programs meet simulated devices that run here, from the native build.
configure_and_build "$windows_build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DZEB_WINDOWS_DEPS_DIR="$windows_deps" \
  -DZEB_NATIVE_BUILD_DIR="$build"
run_tests "$windows_build"
