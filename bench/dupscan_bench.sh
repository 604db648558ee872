#!/usr/bin/env bash
# dupscan against its peers on the benchmark trees, and the file table at scale.
#
#   bench/dupscan_bench.sh [BUILD]
#
# 1. `dupscan /S /C T T` side by side with `jdupes -r T`, `fdupes -r T` and
#    `rdfind -dryrun true T` on each tree built by make_corpus.py from a seed:
#    "mixed" (5000 files, 1 KiB to 4 MiB, about 30% copies), "same-size"
#    (5000 distinct files of 4096 bytes and 500 copies), "many-small"
#    (200,000 files of 1 to 8 KiB in 2,000 folders, 10% copies) and "real"
#    (a copy of /usr/share and /usr/include); then the two-tree form
#    `dupscan /S /C A B` against `jdupes -r A B` and the others on "real"
#    against its copy with 5% of the files changed ("real-ab").
#    The tools run in alternating order, RUNS times each, after one warm-up
#    round (page cache warm). Printed: median wall time, the median of the
#    per-round ratios dupscan / peer, and the median peak resident memory
#    (/usr/bin/time). Targets: wall time at most 1.0 x jdupes on every tree,
#    peak memory at most jdupes'.
# 2. table_bench: fill, sort and search the file table with 10,000 to
#    1,000,000 records on the pool chain; target at most 3 x the time per
#    record at 1,000,000 as at 10,000.
#
# CASES picks the trees ("mixed same-size many-small real real-ab"), PEERS
# the peers ("jdupes fdupes rdfind"), TABLE=0 leaves out part 2, and
# PIN=0,1 runs every tool on those processors only (taskset), for the
# figures of a small machine. Missing peers and /usr/bin/time are installed
# with apt-get. Trees go to $BENCH_DIR (default /tmp/dupscan-bench) and are
# kept for later runs.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
WORK=${BENCH_DIR:-/tmp/dupscan-bench}
RUNS=${RUNS:-7}
SEED=${SEED:-1}
CASES=${CASES:-mixed same-size many-small real real-ab}
PEERS=${PEERS:-jdupes fdupes rdfind}
TABLE=${TABLE:-1}
PIN=${PIN:-}
HERE=$(cd "$(dirname "$0")" && pwd)
DUPSCAN=$BUILD/dupscan/dupscan
TABLE_BENCH=$BUILD/bench/table_bench

for tool in "$DUPSCAN" "$TABLE_BENCH"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done

missing=()
for peer in $PEERS; do command -v "$peer" >/dev/null || missing+=("$peer"); done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The tree a case runs on: "real" and "real-ab" share one.
tree_of() { case $1 in real | real-ab) echo real ;; *) echo "$1" ;; esac; }

mkdir -p "$WORK"
for c in $CASES; do
  kind=$(tree_of "$c")
  if [ ! -f "$WORK/$kind.manifest" ]; then
    echo "building the $kind tree (seed $SEED)"
    rm -rf "${WORK:?}/$kind"
    python3 "$HERE/make_corpus.py" "$kind" "$WORK/$kind" --seed "$SEED" >/dev/null
  fi
done

PREFIX=()
[ -n "$PIN" ] && PREFIX=(taskset -c "$PIN")

# One timed run: prints "seconds kilobytes". The wall time is taken by the
# shell to the microsecond (time(1) gives hundredths only, too coarse for
# the small trees); the peak memory by time(1).
measure() {
  local f t0 t1
  f=$(mktemp)
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$f" "${PREFIX[@]}" "$@" >/dev/null 2>&1 </dev/null || true
  t1=$EPOCHREALTIME
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f", b - a}') $(tail -1 "$f")"
  rm -f "$f"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# bench_case NAME HOST_DIR... : dupscan and every peer on one or two trees.
bench_case() {
  local name=$1 tmp
  shift
  tmp=$(mktemp -d)
  # dupscan sees one tree as drive T, walked against itself, and two as S
  # and T; its heap file goes to the scratch dir. The drives are set in the
  # environment of every tool, so that no tool is timed with one more
  # program (env) started ahead of it.
  local dirs="T:\\ T:\\"
  export DUPSCAN_DRIVES="C=/;T=$1"
  [ $# -eq 2 ] && DUPSCAN_DRIVES="C=/;S=$1;T=$2" dirs="S:\\ T:\\"
  declare -A cmd=(
    [dupscan]="$DUPSCAN /S /C $dirs"
    [jdupes]="jdupes -r $*"
    [fdupes]="fdupes -r $*"
    [rdfind]="rdfind -dryrun true -outputname $tmp/results.txt $*"
  )
  local tools=(dupscan $PEERS) reversed=()
  for ((i = ${#tools[@]} - 1; i >= 0; i--)); do reversed+=("${tools[i]}"); done
  for t in "${tools[@]}"; do (cd "$tmp" && measure ${cmd[$t]}) >/dev/null; done
  for ((r = 0; r < RUNS; r++)); do
    # alternate the order from round to round
    local order=("${tools[@]}")
    ((r % 2)) && order=("${reversed[@]}")
    for t in "${order[@]}"; do
      read -r s k < <(cd "$tmp" && measure ${cmd[$t]})
      echo "$r $t $s $k" >>"$tmp/times"
    done
  done
  echo
  echo "$name: $* ($(find "$@" -type f | wc -l) files), $RUNS runs${PIN:+, on processors $PIN}"
  printf '%-8s %10s %12s %14s %12s\n' tool "wall [s]" "peak [MiB]" "dupscan/peer" "mem ratio"
  local dk
  dk=$(awk '$2=="dupscan"{print $4}' "$tmp/times" | median)
  for t in "${tools[@]}"; do
    local s k ratio mratio
    s=$(awk -v t="$t" '$2==t{print $3}' "$tmp/times" | median)
    k=$(awk -v t="$t" '$2==t{print $4}' "$tmp/times" | median)
    ratio=$(awk -v t="$t" '$2=="dupscan"{d[$1]=$3} $2==t{p[$1]=$3}
              END{for (r in d) print (p[r] > 0 ? d[r] / p[r] : 0)}' "$tmp/times" | median)
    mratio=$(awk -v a="$dk" -v b="$k" 'BEGIN{printf "%.2f", a / b}')
    printf '%-8s %10.3f %12.1f %14.3f %12s\n' "$t" "$s" "$(awk -v k="$k" 'BEGIN{print k/1024}')" \
      "$ratio" "$mratio"
  done
  rm -rf "$tmp"
  unset DUPSCAN_DRIVES
}

for c in $CASES; do
  case $c in
    real) bench_case real "$WORK/real/a" ;;
    real-ab) bench_case real-ab "$WORK/real/a" "$WORK/real/b" ;;
    *) bench_case "$c" "$WORK/$c" ;;
  esac
done

[ "$TABLE" = 1 ] || exit 0
echo
echo "file table on the pool chain \"xeg\" (default emulated memories)"
scratch=$(mktemp -d)
(cd "$scratch" && "${PREFIX[@]}" "$TABLE_BENCH" </dev/null)
rm -rf "$scratch"
