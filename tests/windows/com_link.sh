#!/usr/bin/env bash
# com_link.sh <wine prefix> <terminal>
# Makes the terminal (a build-machine device such as a pseudo-terminal) a COM port of the wine
# prefix: a link in its dosdevices folder under the first free name from COM10 on. ln fails when
# the name is taken, so callers side by side each get a name of their own. Prints the port's name
# (COM10, ...); the link is <prefix>/dosdevices/com<n>, lower case, and the caller removes it.
# The prefix is made first when it does not exist yet.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <wine prefix> <terminal>" >&2; exit 2; }
prefix="$1" tty="$2"
[ -c "$tty" ] || { echo "com_link: $tty is no terminal" >&2; exit 1; }

# The prefix (and its dosdevices folder) exists once wine_run.sh has run; make it now if needed.
if [ ! -f "$prefix/.zeb-ready" ]; then
  bash "$(dirname "${BASH_SOURCE[0]}")/wine_run.sh" --prefix "$prefix" cmd /c exit >/dev/null 2>&1 || true
fi
for n in $(seq 10 99); do
  if ln -s "$tty" "$prefix/dosdevices/com$n" 2>/dev/null; then
    echo "COM$n"
    exit 0
  fi
done
echo "com_link: no free COM name in $prefix/dosdevices" >&2
exit 1
