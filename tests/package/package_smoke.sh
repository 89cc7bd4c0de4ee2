#!/usr/bin/env bash
# package_smoke.sh <package zip> <window_closer.exe> <main window title>
# Unpacks the package into a temporary folder, makes a new wine prefix and a virtual X display, and
# runs the installer through window_closer: its window must appear, the closing question must come,
# and the program must end with exit code 0. Its log must show the start on the login page.
set -euo pipefail
zip="$1" closer="$2" title="$3"

for tool in wine wineserver Xvfb unzip; do
  command -v "$tool" >/dev/null || { echo "package smoke test: $tool is not installed"; exit 1; }
done
[ -f "$zip" ] || { echo "package smoke test: no package at $zip (build the target windows_package)"; exit 1; }

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$work/prefix" wineserver -w 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

unzip -q "$zip" -d "$work/app"
program="$(find "$work/app" -maxdepth 2 -name ZEBDeviceInstaller.exe | head -n 1)"
[ -n "$program" ] || { echo "package smoke test: no ZEBDeviceInstaller.exe in $zip"; exit 1; }
cp "$closer" "$work/window_closer.exe"

# A display of its own: Xvfb picks a free display number and writes it to the pipe.
Xvfb -displayfd 6 -nolisten tcp -screen 0 1280x1024x24 6>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "package smoke test: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
wineboot -i >/dev/null 2>&1
wineserver -w

winpath() { echo "Z:${1//\//\\}"; }
status=0
wine "$(winpath "$work/window_closer.exe")" "$(winpath "$program")" "$title" "Question" 120 \
  >"$work/closer.txt" 2>"$work/wine.log" || status=$?
cat "$work/closer.txt"
if [ "$status" -ne 0 ]; then
  echo "package smoke test: window_closer failed ($status)"
  tail -n 20 "$work/wine.log"
  exit 1
fi

log="$(find "$WINEPREFIX/drive_c/users" -path "*/VantorelRovu/ZEBDeviceInstaller/logs/*.log" | head -n 1)"
[ -n "$log" ] || { echo "package smoke test: the installer wrote no log"; exit 1; }
if ! grep -qF "No valid saved server session. Please log in." "$log"; then
  echo "package smoke test: the installer did not start on the login page; its log:"
  cat "$log"
  exit 1
fi
echo "package smoke test: passed (log $(basename "$log"))"
