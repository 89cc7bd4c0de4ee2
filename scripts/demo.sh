#!/usr/bin/env bash
# The whole installation road on one machine, no hardware: a local HTTPS server with a demo account
# and firmware package, a simulated ZEB device (ESP32-S3) on a pseudo-terminal, and the installer
# built for both in its own build folder (build/demo). Log in as "demo" / "demo-pass" (a customer:
# the device is bound on install) or "installer" / "install-pass" (installer access).
#
#   scripts/demo.sh            build, start everything, run the installer; Ctrl+C or closing ends it
#   ZEB_JOBS=4 scripts/demo.sh more build jobs (default 2)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/demo"
RUN="$BUILD/run"
JOBS="${ZEB_JOBS:-2}"
mkdir -p "$RUN"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# --- the server --------------------------------------------------------------------------------
SERVER="$RUN/server"
# Its certificates last two days; older ones are made anew.
if [ -n "$(find "$SERVER" -maxdepth 1 -name server.pem -mmin +1440 2>/dev/null)" ]; then rm -rf "$SERVER"; fi
mkdir -p "$SERVER"
python3 "$ROOT/tests/peers/demo/demo_release.py" "$SERVER"
python3 -u "$ROOT/tests/peers/zebserver/zebserver.py" --dir "$SERVER" > "$RUN/server.out" 2> "$RUN/server.err" &
pids+=($!)
PORT=""
for _ in $(seq 1 200); do
  PORT="$(sed -n 's/^ZEBSERVER PORT \([0-9]*\).*/\1/p' "$RUN/server.out" 2>/dev/null | head -n1)"
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "demo: the server did not start:" >&2; cat "$RUN/server.err" >&2; exit 1; }
echo "demo: server on https://127.0.0.1:$PORT (requests in $SERVER/requests.jsonl)"

# --- the installer built for this server and chip ------------------------------------------------
CHIP_LINK="$RUN/zeb-device"
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DZEB_DEMO_SERVER_URL="https://127.0.0.1:$PORT" \
  -DZEB_DEMO_CA_BUNDLE="$SERVER/ca.pem" \
  -DZEB_DEMO_SERIAL_PORT="$CHIP_LINK" > "$RUN/configure.log" ||
  { echo "demo: configure failed, see $RUN/configure.log" >&2; exit 1; }
cmake --build "$BUILD" --parallel "$JOBS" --target ZEBDeviceInstallerDemo demo_chip ||
  { echo "demo: build failed" >&2; exit 1; }

# --- the device ----------------------------------------------------------------------------------
"$BUILD/tests/peers/demo/demo_chip" "$CHIP_LINK" &
pids+=($!)
for _ in $(seq 1 50); do [ -L "$CHIP_LINK" ] && break; sleep 0.1; done

# --- the installer -------------------------------------------------------------------------------
# Per-user files (session, logs) in a demo home.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
export HOME="$RUN/home"
mkdir -p "$HOME"
echo "demo: log in as demo / demo-pass (customer) or installer / install-pass (installer access)"
"$BUILD/tests/peers/demo/program/ZEBDeviceInstallerDemo"
