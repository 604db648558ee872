#!/usr/bin/env bash
# The layer check on a small tree of its own: an include that climbs a layer
# and a Qt header in the engine are both named, the allowed ones are not.
# Usage: layers_fixture_test.sh LAYERS_TEST
set -uo pipefail
check=${1:?usage: layers_fixture_test.sh LAYERS_TEST}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/dupscan/dos" "$tree/dupscan/finder" "$tree/memora/knowledge"
printf '#include "dupscan/finder/finder.h"\n' >"$tree/dupscan/dos/files.cpp"
printf '#include "dupscan/dos/files.h"\n#include <cstdio>\n' >"$tree/dupscan/finder/finder.cpp"
printf '#include <QString>\n#include "memora/knowledge/fileops.h"\n' >"$tree/memora/knowledge/fileops.cpp"

out=$("$check" "$tree")
rc=$?
expected="FAIL: dupscan/dos/files.cpp includes dupscan/finder/finder.h: dupscan/dos may include only: dupscan/dos
FAIL: memora/knowledge/fileops.cpp includes QString: memora/knowledge may include only: memora/knowledge"
sorted=$(printf '%s\n' "$out" | sort)
if [ "$rc" -ne 1 ] || [ "$sorted" != "$expected" ]; then
  printf 'FAIL: expected exit 1 and\n%s\ngot exit %s and\n%s\n' "$expected" "$rc" "$out"
  exit 1
fi
