#!/usr/bin/env bash
# with_server.sh <python3> <zebserver.py> <openssl> <command...>
# Starts the local HTTPS test server (a build-machine program: a Windows program under wine cannot
# start it and read its output) on a free port in a scratch folder of its own, which it also runs
# in, and runs the command with ZEB_TEST_SERVER_PORT set to its port and ZEB_TEST_SERVER_DIR to that
# folder (its Windows name, Z:\...); the test steers the server through the folder
# (ZebTestServer::attach, or start() when these are set). The server and the folder are gone when
# the command ends; exit code: the command's.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 <python3> <zebserver.py> <openssl> <command...>" >&2; exit 2; }
python="$1" script="$2" openssl="$3"
shift 3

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
(cd "$work/server" && exec "$python" "$script" --dir "$work/server" --openssl "$openssl") >"$work/out" 2>"$work/server.log" &
server_pid=$!
exec 8<"$work/out"
read -r -t 30 line <&8 || { echo "with_server: the test server did not start"; cat "$work/server.log"; exit 1; }
case "$line" in
  "ZEBSERVER PORT "*) port="${line#ZEBSERVER PORT }" ;;
  *) echo "with_server: unexpected server output: $line"; exit 1 ;;
esac
export ZEB_TEST_SERVER_PORT="$port" ZEB_TEST_SERVER_DIR="Z:${work//\//\\}\\server"

status=0
"$@" || status=$?
exit "$status"
