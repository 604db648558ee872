#!/usr/bin/env bash
# A second add and check of an unchanged tree against listing it: after one
# add of TREE, ROUNDS rounds of `find -printf '%s %T@ %C@ %i'`, add, check
# and check --reread, run one after another in each round so the four meet
# the same machine; the medians in seconds and each against the listing.
#
#   bench/readings_bench.sh [BUILD] [ROUNDS] [TREE...]
#
# TREE defaults to the 100,000-file tree of scale_bench.sh
# ($MEMORA_BENCH_DIR/m100k). The trees' files must be older than two
# seconds, or their readings are racy and every run reads them.
#
# Measured on the shared 15-core machine (medians; find / add / check /
# check --reread, seconds):
#   m100k   (99,813 files, 5 rounds)   0.322 / 0.554 / 0.562 / 2.271
#   mixed   (5,000 files, 3 rounds)    0.021 / 0.045 / 0.047 / 0.887
#   million (1,000,000 files, 3 rounds) 6.905 / 14.734 / 15.242 / 74.856
# and with the readings loaded without a join, into a map sized ahead:
#   m100k   (3 rounds)                 0.323 / 0.507 / 0.505 / 2.092
#   million (3 rounds)                 3.331 / 5.369 / 5.233 / 24.091
#
# Then many folder arguments, one walk each: add of the first 250 leaf
# folders of $DATA/m100k (about 25,000 files) into a new base, of the next
# 250 into the same base, and of the first 250 again (all unchanged);
# medians of ROUNDS. With every walk loading all of the base's readings
# (paired, 3 rounds): 2.938 / 7.037 / 8.229 s; with each loading those of
# its own folder: 1.252 / 1.330 / 0.423 s. The same into a server base
# (synchronous_commit on, a cluster of its own): 7.140 / 19.303 / 21.424 s
# before, 2.023 / 2.218 / 0.524 s after.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build}
ROUNDS=${2:-5}
shift $(($# < 2 ? $# : 2))
CLI=$(cd "$BUILD" && pwd)/memora/memora-cli
DATA=${MEMORA_BENCH_DIR:-/tmp/memora-bench}
[ $# -gt 0 ] || set -- "$DATA/m100k"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for tree in "$@"; do
  db="$WORK/$(basename "$tree").mdb"
  "$CLI" add "$db" "$tree" >/dev/null 2>&1 || true
  sleep 3 # the first add's readings are no longer racy for files made just before it
  : >"$WORK/find" && : >"$WORK/add" && : >"$WORK/check" && : >"$WORK/reread"
  for _ in $(seq "$ROUNDS"); do
    seconds find "$tree" -type f -printf '%s %T@ %C@ %i\n' >>"$WORK/find"
    seconds "$CLI" add "$db" "$tree" >>"$WORK/add"
    seconds "$CLI" check "$db" "$tree" >>"$WORK/check"
    seconds "$CLI" check --reread "$db" "$tree" >>"$WORK/reread"
  done
  f=$(median <"$WORK/find")
  printf '%s (%s files), medians of %s rounds:\n' "$tree" "$(find "$tree" -type f | wc -l)" "$ROUNDS"
  for what in find add check reread; do
    m=$(median <"$WORK/$what")
    printf '  %-8s %8.3f s  %5.2f x find\n' "$what" "$m" "$(echo "$m / $f" | bc -l)"
  done
done

mapfile -t leaves < <(ls -d "$DATA"/m100k/g*/h* 2>/dev/null | sort | head -n 500)
[ "${#leaves[@]}" -eq 500 ] || exit 0
: >"$WORK/first" && : >"$WORK/next" && : >"$WORK/again"
for _ in $(seq "$ROUNDS"); do
  rm -f "$WORK/folders.mdb"*
  seconds "$CLI" add "$WORK/folders.mdb" "${leaves[@]:0:250}" >>"$WORK/first"
  seconds "$CLI" add "$WORK/folders.mdb" "${leaves[@]:250:250}" >>"$WORK/next"
  seconds "$CLI" add "$WORK/folders.mdb" "${leaves[@]:0:250}" >>"$WORK/again"
done
printf '250 folder arguments of %s, medians of %s rounds:\n' "$DATA/m100k" "$ROUNDS"
for what in first next again; do
  printf '  %-8s %8.3f s\n' "$what" "$(median <"$WORK/$what")"
done
