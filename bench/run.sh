#!/usr/bin/env bash
# make bench: runs every benchmark script of this folder, in turn.
#
#   bench/run.sh [BUILD]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build}

scripts=(
  dupscan_bench.sh
  heap_bench.sh
  knowledge_bench.sh
  knowledge_server_bench.sh
  scale_bench.sh
  document_bench.sh
  delete_bench.sh
)

for s in "${scripts[@]}"; do
  echo "== $s"
  "$HERE/$s" "$BUILD"
done
