#!/usr/bin/env bash
# wine_run.sh --prefix <folder> [--dlls <dir:dir...>] [--plugins <dir>] <program.exe> [arguments...]
# Runs a Windows program under wine on the given prefix, which the first caller creates (callers
# may run side by side). The DLL folders (build-machine paths) go to WINEPATH, the Qt plugin
# folder to QT_PLUGIN_PATH. Exit code: the program's.
set -euo pipefail
prefix="" dlls="" plugins=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix="$2"; shift 2 ;;
    --dlls) dlls="$2"; shift 2 ;;
    --plugins) plugins="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$prefix" ] && [ $# -gt 0 ] || { echo "usage: $0 --prefix <folder> [--dlls <dirs>] [--plugins <dir>] <program> [args...]" >&2; exit 2; }
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.zeb-ready" ]; then
    rm -rf "$prefix"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.zeb-ready"
  fi
  # The user's profile folder is <profiles folder>\<user name>; the tests give the profiles folder
  # in ZEB_TEST_PROFILES. Unset, the folder named does not exist, and Qt's home location falls back
  # to USERPROFILE, which wine sets to the prefix's own profile folder.
  if [ ! -f "$prefix/.zeb-profiles" ]; then
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList' /v ProfilesDirectory \
      /t REG_EXPAND_SZ /d '%ZEB_TEST_PROFILES%' /f >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.zeb-profiles"
  fi
) 9>"$prefix.lock"

winpath() { echo "Z:${1//\//\\}"; }
paths=()
IFS=':' read -r -a dirs <<<"$dlls"
for dir in "${dirs[@]}"; do
  [ -n "$dir" ] && paths+=("$(winpath "$dir")")
done
WINEPATH="$(IFS=';'; echo "${paths[*]}")"
export WINEPATH
[ -z "$plugins" ] || export QT_PLUGIN_PATH="$(winpath "$plugins")"
# Qt on Windows logs (and Qt Test reports) through OutputDebugString unless told to use the standard
# streams. wine hands QT_* variables of the Unix environment to the program only as WINEQT_*.
export QT_FORCE_STDERR_LOGGING=1
# Qt's offscreen platform under Windows looks for fonts in Qt's own lib/fonts folder only.
if [ -z "${QT_QPA_FONTDIR:-}" ] && [ -d /usr/share/fonts/truetype/dejavu ]; then
  export QT_QPA_FONTDIR="$(winpath /usr/share/fonts/truetype/dejavu)"
fi
while IFS='=' read -r name _; do
  export "WINE$name=${!name}"
done < <(env | grep -E '^QT_[A-Za-z0-9_]*=')
# The prefix's server, started here so that its own messages go to a log beside the prefix and not
# into the test's output (a running server makes this a no-op).
wineserver 2>>"$prefix.server.log" >&2 || true
# The prefix's system processes (services.exe, explorer.exe, ...) start with the first program of an
# idle prefix and keep its standard error until the prefix is idle again, which in a parallel test
# run can be long after the program ended: a reader of that stream (ctest) would wait for them. The
# program's standard error goes through a file, followed until the program ends.
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
wine "$@" 2>"$errors" <&0 &
program=$!
tail -n +1 -s 0.2 -f --pid="$program" "$errors" >&2 &
follower=$!
status=0
wait "$program" || status=$?
wait "$follower" || true
exit "$status"
