#!/usr/bin/env bash
# with_chip.sh --prefix <wine prefix> [--mac <12 hex digits>] <espsim_run> <family> [--chip-arg <argument>]...
#             <command...>
# Starts a simulated chip (a build-machine program on a pseudo-terminal), makes its terminal a COM
# port of the wine prefix (com_link.sh: a link in its dosdevices folder, from COM10 on) and
# runs the command with ZEB_TEST_CHIP_PORT set to that port's name and ZEB_TEST_CHIP_FLASH to the
# chip's flash file as a wine path (the chip writes its flash there whenever the file's name with
# ".request" added appears). The chip and the link are gone when the command ends; exit code: the
# command's.
set -euo pipefail
usage="usage: $0 --prefix <wine prefix> [--mac <hex>] <espsim_run> <family> [--chip-arg <argument>]... <command...>"
[ "${1:-}" = --prefix ] && [ $# -ge 5 ] || { echo "$usage" >&2; exit 2; }
prefix="$2"
shift 2
chip_args=()
if [ "${1:-}" = --mac ]; then
  chip_args+=(--mac "$2")
  shift 2
fi
[ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
espsim="$1" family="$2"
shift 2
# Further options of espsim_run, one --chip-arg each.
while [ "${1:-}" = --chip-arg ] && [ $# -ge 2 ]; do
  chip_args+=("$2")
  shift 2
done

work="$(mktemp -d)"
chip_pid="" link=""
cleanup() {
  [ -z "$link" ] || rm -f "$link"
  if [ -n "$chip_pid" ]; then
    kill "$chip_pid" 2>/dev/null || true
    wait "$chip_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/out"
"$espsim" "$family" "${chip_args[@]}" --flash-file "$work/flash.bin" >"$work/out" &
chip_pid=$!
exec 8<"$work/out"
read -r -t 20 _ tty <&8 || { echo "with_chip: the simulated chip did not start"; exit 1; }
[ -c "$tty" ] || { echo "with_chip: the simulated chip printed no terminal ($tty)"; exit 1; }

here="$(dirname "${BASH_SOURCE[0]}")"
port="$(bash "$here/com_link.sh" "$prefix" "$tty")" || { echo "with_chip: no COM port for $tty"; exit 1; }
link="$prefix/dosdevices/${port,,}"
export ZEB_TEST_CHIP_PORT="$port" ZEB_TEST_CHIP_FLASH="Z:${work//\//\\}\\flash.bin"

status=0
"$@" || status=$?
exit "$status"
