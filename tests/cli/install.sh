#!/usr/bin/env bash
# `cmake --install` puts the tool and its manual page under the prefix it is given.
set -u
build=$1
prefix=$(mktemp -d /tmp/quorvel-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
status=0
[ -x "$prefix/bin/quorvel" ] || { echo "FAIL: no $prefix/bin/quorvel"; status=1; }
[ -f "$prefix/share/man/man1/quorvel.1" ] || { echo "FAIL: no manual page under $prefix/share/man/man1"; status=1; }
# -V points at the licence: it is installed with the tool.
cmp -s "$prefix/share/doc/quorvel/LICENSE" "$(dirname "$0")/../../LICENSE" ||
    { echo "FAIL: no licence under $prefix/share/doc/quorvel"; status=1; }
"$prefix/bin/quorvel" --version | grep -qx "Quorvel version 1.0" || { echo "FAIL: installed binary"; status=1; }
[ "$status" = 0 ] && echo "all passed"
exit "$status"
