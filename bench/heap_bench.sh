#!/usr/bin/env bash
# The heap file under the file table's load (see heap_bench.cpp).
#
#   bench/heap_bench.sh [BUILD]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bench/heap_bench" "$WORK" 500 1000 2000
