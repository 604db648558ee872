#!/usr/bin/env bash
# memora-cli at the scale of real trees: add, check and dups per file on
# 10,000, 100,000 and 1,000,000 small files (make_corpus.py million, and
# trees of hard links to one and to ten of its hundred top folders), and on 20,000 files of
# which 16,000 share one content (copies) against 20,000 distinct files
# (distinct). Medians of ROUNDS runs, in microseconds per file, and the peak
# memory of each run; hashdeep and jdupes on the same trees when installed.
# "mixed" (5,000 files of 2.4 GB, make_corpus.py mixed) is measured too.
#
#   bench/scale_bench.sh [BUILD] [ROUNDS]
#
# The trees are made once in $MEMORA_BENCH_DIR (default /tmp/memora-bench).
# SKIP_MILLION=1 leaves out the 1,000,000-file runs; ONLY="copies 10k" runs
# only the trees named. OTHER_CLI=path runs a second memora-cli beside the
# first, paired round by round. CPUS=9,10 runs every program of the bench
# (memora-cli, hashdeep, jdupes) on those processors only (taskset -c).
# DUPS_ONLY=1 measures dups and jdupes alone (add and check show 0).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build}
ROUNDS=${2:-3}
CLI=$(cd "$BUILD" && pwd)/memora/memora-cli
DATA=${MEMORA_BENCH_DIR:-/tmp/memora-bench}
mkdir -p "$DATA"
for kind in million copies distinct mixed; do
  [ -d "$DATA/$kind" ] || python3 "$HERE/make_corpus.py" "$kind" "$DATA/$kind" >/dev/null
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# name: the trees it walks
for n in 10k:1 100k:10; do
  [ -d "$DATA/m${n%%:*}" ] && continue
  mkdir -p "$DATA/m${n%%:*}"
  for i in $(seq 0 $((${n##*:} - 1))); do cp -al "$DATA/million/g$(printf %02d "$i")" "$DATA/m${n%%:*}/"; done
done
declare -A TREES=([10k]="$DATA/m10k" [100k]="$DATA/m100k" [1m]="$DATA/million"
  [copies]="$DATA/copies" [distinct]="$DATA/distinct" [mixed]="$DATA/mixed")
ORDER=(distinct copies mixed 10k 100k)
[ "${SKIP_MILLION:-}" = 1 ] || ORDER+=(1m)
[ -z "${ONLY:-}" ] || read -r -a ORDER <<< "$ONLY"

PIN=()
[ -z "${CPUS:-}" ] || PIN=(taskset -c "$CPUS")

# Seconds and peak KiB of one command, as "S KIB".
timed() {
  /usr/bin/time -f "%e %M" -o "$WORK/time" "${PIN[@]}" "$@" >/dev/null 2>&1 || true
  cat "$WORK/time"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# One round of add, check and dups for a cli: "add check dups" seconds.
round() {
  local cli=$1 trees=$2 db="$WORK/k.mdb"
  rm -f "$db" "$db"-*
  local add=0 check=0 addmem=0 dups
  if [ "${DUPS_ONLY:-}" != 1 ]; then
    read -r add addmem < <(timed "$cli" add "$db" $trees)
    read -r check checkmem < <(timed "$cli" check "$db" $trees)
  fi
  read -r dups dupsmem < <(timed "$cli" dups "$trees")
  echo "$add $check $dups $addmem $dupsmem"
}

printf "%-9s %8s %-8s %9s %9s %9s %9s %9s\n" tree files cli "add µs" "check µs" "dups µs" "add KiB" "dups KiB"
for name in "${ORDER[@]}"; do
  trees=${TREES[$name]}
  files=$(find $trees -type f | wc -l)
  first=$trees
  dupfiles=$files
  find "$trees" -type f -print0 | xargs -0 cat > /dev/null # a warm file cache for every run
  clis=("$CLI" ${OTHER_CLI:-})
  labels=(this other)
  for i in "${!clis[@]}"; do : > "$WORK/${labels[$i]}.rounds"; done
  : > "$WORK/h"; : > "$WORK/j"
  for r in $(seq "$ROUNDS"); do
    for i in "${!clis[@]}"; do
      round "${clis[$i]}" "$trees" >> "$WORK/${labels[$i]}.rounds"
    done
    # hashdeep and jdupes in the same round, paired with memora-cli's runs
    if command -v hashdeep >/dev/null && [ "${DUPS_ONLY:-}" != 1 ]; then
      timed hashdeep -c md5 -r $trees >> "$WORK/h"
    fi
    if command -v jdupes >/dev/null; then timed jdupes -r "$first" >> "$WORK/j"; fi
  done
  col() { awk -v c="$1" '{print $c}' "$2" | median; }
  for i in "${!clis[@]}"; do
    f="$WORK/${labels[$i]}.rounds"
    printf "%-9s %8d %-8s %9.1f %9.1f %9.1f %9d %9d\n" "$name" "$files" "${labels[$i]}" \
      "$(echo "$(col 1 "$f") * 1000000 / $files" | bc -l)" \
      "$(echo "$(col 2 "$f") * 1000000 / $files" | bc -l)" \
      "$(echo "$(col 3 "$f") * 1000000 / $dupfiles" | bc -l)" "$(col 4 "$f")" "$(col 5 "$f")"
  done
  if [ -s "$WORK/h" ]; then
    printf "%-9s %8d %-8s %9.1f %9s %9s %9d %9s\n" "$name" "$files" hashdeep \
      "$(echo "$(col 1 "$WORK/h") * 1000000 / $files" | bc -l)" - - "$(col 2 "$WORK/h")" -
  fi
  if [ -s "$WORK/j" ]; then
    printf "%-9s %8d %-8s %9s %9s %9.1f %9s %9d\n" "$name" "$dupfiles" jdupes - - \
      "$(echo "$(col 1 "$WORK/j") * 1000000 / $dupfiles" | bc -l)" - "$(col 2 "$WORK/j")"
  fi
done
