#!/usr/bin/env bash
# with_peer_broker.sh --prefix <wine prefix> <python3> <peer command...> -- <command...>
# Runs the command with a peer broker beside it (peer_broker.py, a build-machine program: a Windows
# program under wine cannot start one and read its output). The test program asks it for a peer
# through files in the folder ZEB_TEST_PEER_BROKER names (its Windows name, Z:\...; see
# tests/support/brokered_peer.h); the broker starts "<peer command> <the request's arguments>",
# makes the terminal the peer names a COM port of the prefix (com_link.sh) and answers with that
# port's name. The broker, its peers and their ports are gone when the command ends; exit code: the
# command's.
set -euo pipefail
usage="usage: $0 --prefix <wine prefix> <python3> <peer command...> -- <command...>"
[ "${1:-}" = --prefix ] && [ $# -ge 6 ] || { echo "$usage" >&2; exit 2; }
prefix="$2" python="$3"
shift 3
peer=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  peer+=("$1")
  shift
done
[ ${#peer[@]} -gt 0 ] && [ "${1:-}" = -- ] && [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
shift
here="$(dirname "${BASH_SOURCE[0]}")"

work="$(mktemp -d)"
broker_pid=""
cleanup() {
  if [ -n "$broker_pid" ]; then
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/requests"
mkfifo "$work/out"
"$python" "$here/peer_broker.py" --prefix "$prefix" --dir "$work/requests" --link-tool "$here/com_link.sh" \
  -- "${peer[@]}" >"$work/out" &
broker_pid=$!
exec 8<"$work/out"
read -r -t 20 line <&8 || { echo "with_peer_broker: the peer broker did not start"; exit 1; }
[ "$line" = ready ] || { echo "with_peer_broker: unexpected peer broker output: $line"; exit 1; }
export ZEB_TEST_PEER_BROKER="Z:${work//\//\\}\\requests"

status=0
"$@" || status=$?
exit "$status"
