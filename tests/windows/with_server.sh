#!/usr/bin/env bash
# with_server.sh <python3> <zebserver.py> <command...>
# Starts the local HTTPS test server (a build-machine program) in a scratch folder, which it also
# runs in, and runs the command with ZEB_TEST_SERVER_DIR (that folder as a wine path, Z:\...) and
# ZEB_TEST_SERVER_PORT set; the test steers the server through the folder (ZebTestServer::attach).
# The server and the folder are gone when the command ends; exit code: the command's.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 <python3> <zebserver.py> <command...>" >&2; exit 2; }
python="$1" script="$2"
shift 2

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/server"
mkfifo "$work/out"
(cd "$work/server" && exec "$python" "$script" --dir "$work/server") >"$work/out" 2>"$work/server.log" &
server_pid=$!
exec 8<"$work/out"
line=""
read -r -t 30 line <&8 || true
port="${line#ZEBSERVER PORT }"
if [ -z "$line" ] || [ "$port" = "$line" ]; then
  echo "with_server: the test server gave no port ($line)"
  cat "$work/server.log"
  exit 1
fi
export ZEB_TEST_SERVER_DIR="Z:${work//\//\\}\\server" ZEB_TEST_SERVER_PORT="$port"

status=0
"$@" || status=$?
exit "$status"
