#!/usr/bin/env bash
# Benchmarks of the knowledge engine.
#
#   bench/knowledge_bench.sh [BUILD]
#
# 1. Adding the "mixed" tree (5000 files, about 2.6 GB, warm cache) with
#    `memora-cli add` against reading every byte once (`cat` into
#    /dev/null) and against `hashdeep -c md5 -j1`, in alternating runs.
#    Targets: at most 1.5 times cat, at least 5 times faster than hashdeep.
#    With BASELINE_CLI set to another build's memora-cli, that one adds the
#    tree too, in the same rotation, and the ratio of the two is shown (the
#    cost of what this build does more, such as the content digest).
# 2. Checking the 5000 files of the tree against a base of 100,000 records
#    of other lengths: time, and bytes of file content read (none).
# 3. GetRecordCount on a base of 1,000,000 records (COUNT_RECORDS).
# 4. The "same-size" tree (5000 distinct files of 4096 bytes and 500 copies):
#    `memora-cli add` of the tree into a new base, and `memora-cli dups` of
#    it. Every lookup there meets thousands of records of its length.
# 5. The "few-lengths" tree (200,000 files of 1 to 8 KiB, 400 distinct
#    lengths, 10% copies): `memora-cli add` of a tenth of it (its first four
#    top folders, about 20,000 files) and of all of it, `check` of the tree
#    against its own base and `dups` of the tree, against
#    `hashdeep -c md5 -r -j1` over the tree. Targets: time per file of the
#    whole add at most 1.5 times that of the tenth; add at most 2 times
#    hashdeep; check and dups each at most 3 times hashdeep. LENGTH_RUNS
#    runs (default 3).
# 6. "peers": memora-cli against its peers, each pair run in turn (A B A B
#    ...), medians and the ratio of each pair: `add` against `hashdeep -c md5
#    -r` at its default threads on "mixed" and "many-small" (targets <= 0.5
#    and <= 1.0), `add` with MEMORA_THREADS=1 against `hashdeep -j1` on
#    "many-small" (<= 1.0), `check` of real/b against a base of real/a
#    against `hashdeep -x` with the hashes of real/a (<= 1.0), and `dups`
#    against `jdupes -r` on "mixed" and "many-small" (<= 1.0 and <= 1.5).
#    CPUS=0,1 runs every command under `taskset -c 0,1`, as on two cores.
# 7. "formats": `memora-cli dups` of 20,000 copies of one content (one group
#    of 20,000 files) with its answers as text, --format=json, --format=csv
#    and -0, each run in turn with the text: medians and the median of the
#    pair ratios. Target: each at most 1.5 times the text (grouping the
#    pairs is linear in them).
#
# Work files go to $BENCH_DIR (default /tmp/memora-bench); the trees and the
# large bases are kept there for later runs. RUNS sets the number of runs,
# PARTS the parts to run (default "add check count same lengths peers
# formats").
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
WORK=${BENCH_DIR:-/tmp/memora-bench}
RUNS=${RUNS:-7}
COUNT_RECORDS=${COUNT_RECORDS:-1000000}
LENGTH_RUNS=${LENGTH_RUNS:-3}
PARTS=" ${PARTS:-add check count same lengths peers formats} "
CPUS=${CPUS:-}
HERE=$(cd "$(dirname "$0")" && pwd)
CLI=$BUILD/memora/memora-cli
HELPER=$BUILD/bench/knowledge_bench

wants() { [[ $PARTS == *" $1 "* ]]; }

tools=("$CLI")
if wants check || wants count; then tools+=("$HELPER"); fi
for tool in "${tools[@]}"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done

need=()
if { wants add || wants lengths || wants peers; } && ! command -v hashdeep >/dev/null; then
  need+=(hashdeep)
fi
if wants peers && ! command -v jdupes >/dev/null; then need+=(jdupes); fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update </dev/null >/dev/null
  "${sudo[@]}" apt-get install -y --no-install-recommends "${need[@]}" </dev/null >/dev/null
fi

mkdir -p "$WORK"
LIST=$WORK/mixed.files
if wants add || wants check; then
  [ -f "$WORK/mixed.manifest" ] || python3 "$HERE/make_corpus.py" mixed "$WORK/mixed" --seed 1
  find "$WORK/mixed" -type f -print0 | sort -z >"$LIST"
fi

# Seconds taken by a command, to millisecond precision.
timed() {
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  python3 -c "print(f'{$t1 - $t0:.3f}')"
}
run_cat() { xargs -0 cat <"$LIST" >/dev/null; }
run_add() { rm -f "$WORK/add.mdb"*; xargs -0 "$CLI" add "$WORK/add.mdb" <"$LIST"; }
run_hashdeep() { xargs -0 hashdeep -c md5 -j1 <"$LIST" >/dev/null; }
run_baseline() { rm -f "$WORK/base.mdb"*; xargs -0 "$BASELINE_CLI" add "$WORK/base.mdb" <"$LIST"; }
median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.3f}')" "$@"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

if wants add; then
  echo "== add the mixed tree: $(du -sb "$WORK/mixed" | cut -f1) bytes, $RUNS runs"
  run_cat # warm the cache
  cats=(); adds=(); hashes=(); bases=(); b=""
  for ((r = 0; r < RUNS; r++)); do
    case $((r % 3)) in # rotate the order, so no tool always runs first
      0) c=$(timed run_cat); a=$(timed run_add); h=$(timed run_hashdeep) ;;
      1) a=$(timed run_add); h=$(timed run_hashdeep); c=$(timed run_cat) ;;
      2) h=$(timed run_hashdeep); c=$(timed run_cat); a=$(timed run_add) ;;
    esac
    if [ -n "${BASELINE_CLI:-}" ]; then b=$(timed run_baseline); bases+=("$b"); fi
    cats+=("$c"); adds+=("$a"); hashes+=("$h")
    echo "run $((r + 1)): cat $c s, memora-cli add $a s, hashdeep $h s${b:+, baseline add $b s}"
  done
  mc=$(median "${cats[@]}"); ma=$(median "${adds[@]}"); mh=$(median "${hashes[@]}")
  echo "median: cat $mc s, memora-cli add $ma s, hashdeep -c md5 -j1 $mh s"
  echo "add / cat = $(ratio "$ma" "$mc") (target <= 1.5); hashdeep / add = $(ratio "$mh" "$ma") (target >= 5)"
  if [ -n "${BASELINE_CLI:-}" ]; then
    mb=$(median "${bases[@]}")
    echo "baseline add $mb s; add / baseline add = $(ratio "$ma" "$mb")"
  fi
  echo "records: $("$CLI" count "$WORK/add.mdb")"
fi

if wants check; then
  echo "== check the mixed tree against 100,000 records of other lengths"
  [ -f "$WORK/base100k.mdb" ] || "$HELPER" make-base "$WORK/base100k.mdb" 100000 "$WORK/mixed"
  checks=()
  for ((r = 0; r < RUNS; r++)); do
    checks+=("$(timed bash -c "xargs -0 '$CLI' check '$WORK/base100k.mdb' <'$LIST' >/dev/null || true")")
  done
  echo "memora-cli check, 5000 files: median $(median "${checks[@]}") s"
  "$HELPER" check "$WORK/base100k.mdb" "$WORK/mixed"
fi

if wants count; then
  echo "== GetRecordCount at $COUNT_RECORDS records"
  "$HELPER" count "$WORK/count.mdb" "$COUNT_RECORDS"
fi

if wants same; then
  SAME=$WORK/same-size
  [ -f "$WORK/same-size.manifest" ] || python3 "$HERE/make_corpus.py" same-size "$SAME" --seed 1
  run_add_same() { rm -f "$WORK/same.mdb"*; "$CLI" add "$WORK/same.mdb" "$SAME"; }
  run_dups_same() { "$CLI" dups "$SAME" >"$WORK/same.dups"; }
  echo "== the same-size tree: $(find "$SAME" -type f | wc -l) files of 4096 bytes, $RUNS runs"
  find "$SAME" -type f -exec cat {} + >/dev/null # warm the cache
  same_adds=(); same_dups=()
  for ((r = 0; r < RUNS; r++)); do
    a=$(timed run_add_same); d=$(timed run_dups_same)
    same_adds+=("$a"); same_dups+=("$d")
    echo "run $((r + 1)): memora-cli add $a s, memora-cli dups $d s"
  done
  echo "median: memora-cli add $(median "${same_adds[@]}") s, memora-cli dups $(median "${same_dups[@]}") s"
  echo "records: $("$CLI" count "$WORK/same.mdb"), pairs: $(wc -l <"$WORK/same.dups") (500 copies)"
fi

if wants lengths; then
  FEW=$WORK/few-lengths
  [ -f "$WORK/few-lengths.manifest" ] || python3 "$HERE/make_corpus.py" few-lengths "$FEW" --seed 1
  TENTH=("$FEW"/g0[0-3])
  n_all=$(find "$FEW" -type f | wc -l)
  n_tenth=$(find "${TENTH[@]}" -type f | wc -l)
  run_add_tenth() { rm -f "$WORK/few-tenth.mdb"*; "$CLI" add "$WORK/few-tenth.mdb" "${TENTH[@]}"; }
  run_add_all() { rm -f "$WORK/few.mdb"*; "$CLI" add "$WORK/few.mdb" "$FEW"; }
  run_check_all() { "$CLI" check "$WORK/few.mdb" "$FEW" >/dev/null; }
  run_dups_all() { "$CLI" dups "$FEW" >"$WORK/few.dups"; }
  run_hashdeep_all() { hashdeep -c md5 -r -j1 "$FEW" >/dev/null; }
  echo "== the few-lengths tree: $n_all files ($n_tenth in the tenth), $LENGTH_RUNS runs"
  find "$FEW" -type f -exec cat {} + >/dev/null # warm the cache
  tenths=(); alls=(); checks=(); dups=(); hashes=()
  for ((r = 0; r < LENGTH_RUNS; r++)); do
    h=$(timed run_hashdeep_all); t=$(timed run_add_tenth); a=$(timed run_add_all)
    c=$(timed run_check_all); d=$(timed run_dups_all)
    hashes+=("$h"); tenths+=("$t"); alls+=("$a"); checks+=("$c"); dups+=("$d")
    echo "run $((r + 1)): hashdeep $h s, add tenth $t s, add all $a s, check $c s, dups $d s"
  done
  mh=$(median "${hashes[@]}"); mt=$(median "${tenths[@]}"); ma=$(median "${alls[@]}")
  mc=$(median "${checks[@]}"); md=$(median "${dups[@]}")
  per() { python3 -c "import sys; print(f'{1e6 * float(sys.argv[1]) / int(sys.argv[2]):.1f}')" "$1" "$2"; }
  pt=$(per "$mt" "$n_tenth"); pa=$(per "$ma" "$n_all")
  echo "| what | median s | per file us | ratio | target |"
  echo "|---|---|---|---|---|"
  echo "| hashdeep -c md5 -r -j1, all | $mh | $(per "$mh" "$n_all") | 1 | |"
  echo "| add, tenth | $mt | $pt | | |"
  echo "| add, all | $ma | $pa | per file all / tenth $(ratio "$pa" "$pt") | <= 1.5 |"
  echo "| add, all / hashdeep | | | $(ratio "$ma" "$mh") | <= 2 |"
  echo "| check all against its base / hashdeep | $mc | $(per "$mc" "$n_all") | $(ratio "$mc" "$mh") | <= 3 |"
  echo "| dups all / hashdeep | $md | $(per "$md" "$n_all") | $(ratio "$md" "$mh") | <= 3 |"
  echo "records: $("$CLI" count "$WORK/few.mdb"), pairs: $(wc -l <"$WORK/few.dups") (20000 copies)"
fi

if wants peers; then
  for tree in mixed many-small real; do
    [ -f "$WORK/$tree.manifest" ] || python3 "$HERE/make_corpus.py" "$tree" "$WORK/$tree" --seed 1
  done
  pin=(); [ -z "$CPUS" ] || pin=(taskset -c "$CPUS")
  pinned() { "${pin[@]}" "$@"; }
  peer_add() { rm -f "$WORK/peer.mdb"*; pinned "$CLI" add "$WORK/peer.mdb" "$1" 2>/dev/null; }
  peer_add1() { rm -f "$WORK/peer.mdb"*; MEMORA_THREADS=1 pinned "$CLI" add "$WORK/peer.mdb" "$1" 2>/dev/null; }
  peer_hash() { pinned hashdeep -c md5 -r "$1" >/dev/null; }
  peer_hash1() { pinned hashdeep -c md5 -j1 -r "$1" >/dev/null; }
  peer_check() { pinned "$CLI" check "$WORK/real-a.mdb" "$WORK/real/b" >/dev/null 2>&1 || true; }
  peer_hashx() { pinned hashdeep -c md5 -x -k "$WORK/real-a.md5" -r "$WORK/real/b" >/dev/null || true; }
  peer_dups() { pinned "$CLI" dups "$1" >/dev/null 2>&1; }
  peer_jdupes() { pinned jdupes -r "$1" >/dev/null; }
  [ -f "$WORK/real-a.mdb" ] || "$CLI" add "$WORK/real-a.mdb" "$WORK/real/a" 2>/dev/null || true
  [ -f "$WORK/real-a.md5" ] || hashdeep -c md5 -r "$WORK/real/a" >"$WORK/real-a.md5"
  # pair NAME TARGET 'A ARGS' 'B ARGS': A and B in turn; medians and ratios.
  pair() {
    local name=$1 target=$2 a=$3 b=$4 as=() bs=() rs=() ta tb
    $a; $b # warm the cache
    for ((r = 0; r < RUNS; r++)); do
      ta=$(timed $a); tb=$(timed $b)
      as+=("$ta"); bs+=("$tb"); rs+=("$(ratio "$ta" "$tb")")
    done
    echo "$name: memora-cli $(median "${as[@]}") s, peer $(median "${bs[@]}") s," \
      "median of pair ratios $(median "${rs[@]}") (target <= $target)"
  }
  echo "== memora-cli against its peers, $RUNS runs${CPUS:+, on CPUs $CPUS}"
  pair "add mixed vs hashdeep" 0.5 "peer_add $WORK/mixed" "peer_hash $WORK/mixed"
  pair "add many-small vs hashdeep" 1.0 "peer_add $WORK/many-small" "peer_hash $WORK/many-small"
  pair "add many-small, one thread, vs hashdeep -j1" 1.0 \
    "peer_add1 $WORK/many-small" "peer_hash1 $WORK/many-small"
  pair "check real/b vs hashdeep -x" 1.0 peer_check peer_hashx
  pair "dups mixed vs jdupes -r" 1.0 "peer_dups $WORK/mixed" "peer_jdupes $WORK/mixed"
  pair "dups many-small vs jdupes -r" 1.5 "peer_dups $WORK/many-small" "peer_jdupes $WORK/many-small"
fi

if wants formats; then
  COPIES=$WORK/copies
  if [ ! -f "$COPIES/19/999" ]; then
    python3 -c "
import os, sys
for d in range(20):
    os.makedirs(f'{sys.argv[1]}/{d}', exist_ok=True)
    for i in range(1000):
        with open(f'{sys.argv[1]}/{d}/{i}', 'w') as f:
            f.write('one content in 20,000 copies\\n')
" "$COPIES"
  fi
  echo "== dups of 20,000 copies of one content, each format against the text, $RUNS runs"
  dups_as() { "$CLI" dups "$@" "$COPIES" >"$WORK/copies.out"; }
  for format in --format=json --format=csv -0; do
    ts=(); fs=(); rs=()
    dups_as; dups_as "$format" # warm the cache
    for ((r = 0; r < RUNS; r++)); do
      t=$(timed dups_as); f=$(timed dups_as "$format")
      ts+=("$t"); fs+=("$f"); rs+=("$(ratio "$f" "$t")")
    done
    echo "dups $format: $(median "${fs[@]}") s, text $(median "${ts[@]}") s," \
      "median of pair ratios $(median "${rs[@]}") (target <= 1.5)"
  done
fi
