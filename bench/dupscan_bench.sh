#!/usr/bin/env bash
# dupscan against its peers on two trees, and the file table at scale.
#
#   bench/dupscan_bench.sh [BUILD]
#
# 1. `dupscan /S /C T T` side by side with `jdupes -r T`, `fdupes -r T` and
#    `rdfind -dryrun true T` on the "mixed" tree (5000 files, 1 KiB to
#    4 MiB, about 30% copies) and the "same-size" tree (5000 distinct files
#    of 4096 bytes and 500 copies), built by make_corpus.py from a seed.
#    The tools run in alternating order, RUNS times each, after one warm-up
#    round (page cache warm). Printed: median wall time, the median of the
#    per-round ratios dupscan / peer, and the median peak resident memory
#    (/usr/bin/time). Targets: wall time at most 1.0 x jdupes on both trees,
#    peak memory at most 1.5 x jdupes.
# 2. table_bench: fill, sort and search the file table with 10,000 to
#    1,000,000 records on the pool chain; target at most 3 x the time per
#    record at 1,000,000 as at 10,000.
#
# Missing peers and /usr/bin/time are installed with apt-get. Trees go to
# $BENCH_DIR (default /tmp/dupscan-bench) and are kept for later runs.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
WORK=${BENCH_DIR:-/tmp/dupscan-bench}
RUNS=${RUNS:-7}
SEED=${SEED:-1}
HERE=$(cd "$(dirname "$0")" && pwd)
DUPSCAN=$BUILD/dupscan/dupscan
TABLE=$BUILD/bench/table_bench

for tool in "$DUPSCAN" "$TABLE"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done

missing=()
command -v jdupes >/dev/null || missing+=(jdupes)
command -v fdupes >/dev/null || missing+=(fdupes)
command -v rdfind >/dev/null || missing+=(rdfind)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

mkdir -p "$WORK"
for kind in mixed same-size; do
  if [ ! -d "$WORK/$kind" ]; then
    echo "building the $kind tree (seed $SEED)"
    python3 "$HERE/make_corpus.py" "$kind" "$WORK/$kind" --seed "$SEED" >/dev/null
  fi
done

# One timed run: prints "seconds kilobytes".
measure() {
  local f
  f=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$f" "$@" >/dev/null 2>&1 </dev/null || true
  tail -1 "$f"
  rm -f "$f"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

bench_tree() {
  local kind=$1 tree=$WORK/$1 tmp
  tmp=$(mktemp -d)
  # dupscan sees the tree as drive T; its heap file goes to the scratch dir.
  local drives="C=/;T=$tree"
  declare -A cmd=(
    [dupscan]="env DUPSCAN_DRIVES=$drives $DUPSCAN /S /C T:\\ T:\\"
    [jdupes]="jdupes -r $tree"
    [fdupes]="fdupes -r $tree"
    [rdfind]="rdfind -dryrun true -outputname $tmp/results.txt $tree"
  )
  local tools=(dupscan jdupes fdupes rdfind)
  for t in "${tools[@]}"; do (cd "$tmp" && measure ${cmd[$t]}) >/dev/null; done
  for ((r = 0; r < RUNS; r++)); do
    # alternate the order from round to round
    local order=("${tools[@]}")
    ((r % 2)) && order=(rdfind fdupes jdupes dupscan)
    for t in "${order[@]}"; do
      read -r s k < <(cd "$tmp" && measure ${cmd[$t]})
      echo "$r $t $s $k" >>"$tmp/times"
    done
  done
  echo
  echo "tree $kind ($(find "$tree" -type f | wc -l) files), $RUNS runs"
  printf '%-8s %10s %12s %14s %12s\n' tool "wall [s]" "peak [MiB]" "dupscan/peer" "mem ratio"
  local ds dk
  ds=$(awk '$2=="dupscan"{print $3}' "$tmp/times" | median)
  dk=$(awk '$2=="dupscan"{print $4}' "$tmp/times" | median)
  for t in "${tools[@]}"; do
    local s k ratio mratio
    s=$(awk -v t="$t" '$2==t{print $3}' "$tmp/times" | median)
    k=$(awk -v t="$t" '$2==t{print $4}' "$tmp/times" | median)
    ratio=$(awk -v t="$t" '$2=="dupscan"{d[$1]=$3} $2==t{p[$1]=$3}
              END{for (r in d) print (p[r] > 0 ? d[r] / p[r] : 0)}' "$tmp/times" | median)
    mratio=$(awk -v a="$dk" -v b="$k" 'BEGIN{printf "%.2f", a / b}')
    printf '%-8s %10.3f %12.1f %14.2f %12s\n' "$t" "$s" "$(awk -v k="$k" 'BEGIN{print k/1024}')" \
      "$ratio" "$mratio"
  done
  rm -rf "$tmp"
}

bench_tree mixed
bench_tree same-size

echo
echo "file table on the pool chain \"xeg\" (default emulated memories)"
scratch=$(mktemp -d)
(cd "$scratch" && "$TABLE" </dev/null)
rm -rf "$scratch"
