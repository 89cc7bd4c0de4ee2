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
python3 - "$SERVER" <<'PY'
# The demo release: a package ZIP with its catalogue entry (CRC-32 of every file), a modules package.
import io, json, os, random, sys, zipfile, zlib
folder = sys.argv[1]
rng = random.Random(20)
files = {
    "bootloader.bin": bytes(rng.randrange(256) for _ in range(4096)),
    "partition-table.bin": bytes(rng.randrange(256) for _ in range(3072)),
    "app.bin": bytes(rng.randrange(256) for _ in range(96 * 1024)),
    "littlefs.bin": b"\xff" * 4096,
    "partitions.csv": b"bootloader.bin, 0x0\npartition-table.bin, 0x8000\napp.bin, 0x10000\nlittlefs.bin, 0x310000\n",
    "partition_table.csv": b"# Name, Type, SubType, Offset, Size\nnvs, data, nvs, 0x9000, 0x5000\n"
                           b"app0, app, ota_0, 0x10000, 0x300000\nlittlefs, data, spiffs, 0x310000, 64K\n",
}
def write_zip(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
write_zip(os.path.join(folder, "demo_package.zip"), files)
write_zip(os.path.join(folder, "demo_modules.zip"), {"hello.txt": b"Hello from the demo modules\n", "config.json": b"{}\n"})
release = {
    "device": "ZEB",
    "firmware_snapshot": {"name": "zeb_demo_1_4_20",
                          "files": [{"name": n, "crc32": zlib.crc32(d)} for n, d in files.items()]},
    "version": {"version": [1, 4, 20], "build_time": "2026-01-02 03:04:05", "git_hash": "dem0420"},
}
older = json.loads(json.dumps(release))
older["version"]["version"] = [1, 4, 19]
older["firmware_snapshot"]["name"] = "zeb_demo_1_4_19"
package = os.path.join(folder, "demo_package.zip")
config = {
    "users": {"demo": {"password": "demo-pass", "installer": False, "beta": False},
              "installer": {"password": "install-pass", "installer": True, "beta": True}},
    "releases": {"ZEB": [older, release], "ZEB_BETA": [release]},
    "latest": {"ZEB": release, "ZEB_BETA": release},
    "packages": {"1.4.20": package, "1.4.19": package, "latest": package, "ZEB_BETA:latest": package},
    "modules_package": os.path.join(folder, "demo_modules.zip"),
    "provision": {"serial_base": 1001},
}
with open(os.path.join(folder, "config.json"), "w") as f:
    json.dump(config, f, indent=1)
PY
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
# Per-user files (session, logs) in a demo home; the pictures are read from the build's program folder.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
export HOME="$RUN/home"
mkdir -p "$HOME"
echo "demo: log in as demo / demo-pass (customer) or installer / install-pass (installer access)"
(cd "$BUILD/ui" && "$BUILD/tests/peers/demo/program/ZEBDeviceInstallerDemo")
