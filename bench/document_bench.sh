#!/usr/bin/env bash
# Benchmark of the knowledge document with its file list view.
#
#   bench/document_bench.sh [BUILD]
#
# Checking a tree of 5000 files against a base of 100,000 records (2500 of
# them fingerprints of every other file of the tree, the rest synthetic
# records of other lengths), the view refreshed every 50 files, against the
# same walk with refreshing switched off, in alternating runs.
# Target: the refreshed walk takes at most 1.2 times the quiet one.
#
# Work files go to $BENCH_DIR (default /tmp/memora-bench) and are kept for
# later runs. RUNS sets the number of runs.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
WORK=${BENCH_DIR:-/tmp/memora-bench}
RUNS=${RUNS:-5}
BENCH=$BUILD/bench/document_bench
HELPER=$BUILD/bench/knowledge_bench
for tool in "$BENCH" "$HELPER"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done

TREE=$WORK/doc-tree
DB=$WORK/doc-base.mdb
mkdir -p "$WORK"
if [ ! -d "$TREE" ]; then
  "$BENCH" make-tree "$TREE" 5000
fi
if [ ! -f "$DB" ]; then
  "$BENCH" learn "$DB" "$TREE" >/dev/null
  "$HELPER" make-base "$DB" 100000 "$TREE" >/dev/null
fi
result=$("$BENCH" check "$DB" "$TREE" "$RUNS")
echo "$result"
ratio=$(echo "$result" | awk '$1 == "ratio" {print $2}')
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.2) }' && echo "target met: ratio <= 1.2" ||
  echo "target missed: ratio > 1.2"
