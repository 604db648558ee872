#!/usr/bin/env bash
# Benchmarks of the server knowledge base on a local PostgreSQL server.
#
#   bench/knowledge_server_bench.sh [BUILD]
#
# 1. `memora-cli add` of the "mixed" tree (5000 files, about 2.6 GB, warm
#    cache) and of SMALL_TREE (default the 100,000 small files of
#    scale_bench.sh, $BENCH_DIR/m100k, which it makes) into a file knowledge
#    base and into a new server knowledge base, in alternating runs: once
#    with the server's own commit (every commit waits for the disk) and once
#    in a database set to synchronous_commit = off (commits do not wait for
#    the disk, as a file knowledge base's do not: WAL with synchronous
#    NORMAL). Target: server / file <= 1.5. An add walk commits its groups
#    on three connections at once; on the shared 15-core machine (medians
#    of 3 runs), server / file: all 7 cores of taskset -c 8-14, mixed 1.26,
#    m100k 0.98 (one connection, earlier runs: 2.06); 2 cores (13,14),
#    mixed 1.03, m100k 1.43 (one connection: 1.83).
# 2. A tree of 100,000 files of 1 to 8 KiB (many-small, half of it): four
#    `memora-cli add` at once, each on a quarter, against one doing the
#    whole tree, into the same server (a new database each run). The count
#    must be exact. Target: four / one <= 0.5.
# 3. copies: `memora-cli add` of the copies tree of make_corpus.py (20,000
#    files, 16,000 of them copies of one content) against the distinct
#    tree of the same size, each into a new server base. Target: copies /
#    distinct <= 1.5.
# 4. `check` of the 5000 files of the mixed tree against a server knowledge
#    base of 1,000,000 records of other lengths: bytes of file content read
#    (none) and the time per file, through the engine (knowledge_bench
#    check) and through `memora-cli check FILE...`. Target: < 2 ms per file.
# 5. readings: in each run a new server knowledge base, `find -printf '%s
#    %T@ %C@ %i'` of READINGS_TREE (default the 100,000-file tree of
#    scale_bench.sh, $BENCH_DIR/m100k, which it makes), the first `add` of
#    it and a second `add` of the unchanged tree, one after another. Target:
#    second add <= 2 x find. Measured on the shared 15-core machine (99,813
#    files, medians of 5 runs): find 0.334 s, first add 15.137 s, second add
#    0.598 s (1.79 x find). Paired with the build before the server kept
#    readings (3 runs each): first add 13.93 s before, 15.56 s with the
#    readings; second add 8.10 s before, 0.55 s with them.
#
# The server is a throwaway cluster in $BENCH_DIR/pg (initdb and pg_ctl of
# the Debian package postgresql, as user nobody when run as root) that
# listens on a Unix socket in that folder only; it is stopped at the end.
# The cluster and the trees are kept in $BENCH_DIR (default
# /tmp/memora-bench) for later runs. RUNS sets the runs (default 5), PARTS
# the parts (default "add adders copies check readings"); MIXED_TREE,
# SMALL_TREE, COPIES_TREE and DISTINCT_TREE trees made before elsewhere; MEMORA_CLI another
# memora-cli to time (a build of before, for a paired run). For two cores,
# run the whole script under `taskset -c 13,14`: the server runs there too.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
WORK=${BENCH_DIR:-/tmp/memora-bench}
RUNS=${RUNS:-5}
PARTS=" ${PARTS:-add adders copies check readings} "
HERE=$(cd "$(dirname "$0")" && pwd)
CLI=${MEMORA_CLI:-$BUILD/memora/memora-cli}
HELPER=$BUILD/bench/knowledge_bench
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
PGDIR=$WORK/pg
ROLE=bench

for tool in "$CLI" "$HELPER"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done
if [ -z "$PGBIN" ] || [ ! -x "$PGBIN/initdb" ]; then
  echo "skipped: the PostgreSQL server programs (Debian package postgresql) are not installed"
  exit 0
fi
wants() { [[ $PARTS == *" $1 "* ]]; }

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}
psql_admin() { psql -X -q -h "$PGDIR" -U "$ROLE" -d postgres "$@" </dev/null; }
address() { echo "postgresql:///$1?host=$PGDIR&user=$ROLE"; }
new_database() { # new_database NAME [synchronous_commit]
  psql_admin -c "DROP DATABASE IF EXISTS $1" -c "CREATE DATABASE $1"
  [ -z "${2:-}" ] || psql_admin -c "ALTER DATABASE $1 SET synchronous_commit = $2"
}

mkdir -p "$WORK"
if [ ! -f "$PGDIR/data/PG_VERSION" ]; then
  rm -rf "$PGDIR"
  mkdir -p "$PGDIR"
  [ "$(id -u)" -ne 0 ] || chown nobody "$PGDIR"
  as_server_user "$PGBIN/initdb" -D "$PGDIR/data" -U "$ROLE" -A trust -E UTF8 --locale=C >/dev/null
fi
as_server_user "$PGBIN/pg_ctl" -D "$PGDIR/data" -l "$PGDIR/log" -w \
  -o "-c listen_addresses= -k $PGDIR -c max_connections=40" start >/dev/null
trap 'as_server_user "$PGBIN/pg_ctl" -D "$PGDIR/data" -m fast -w stop >/dev/null' EXIT
echo "server: $("$PGBIN/postgres" --version), socket in $PGDIR"

# Seconds taken by a command, to millisecond precision.
timed() {
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  python3 -c "print(f'{$t1 - $t0:.3f}')"
}
median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.3f}')" "$@"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

MIXED=${MIXED_TREE:-$WORK/mixed}
if [ -z "${MIXED_TREE:-}" ] && { wants add || wants check; }; then
  [ -f "$WORK/mixed.manifest" ] || python3 "$HERE/make_corpus.py" mixed "$MIXED" --seed 1
fi
SMALL=${SMALL_TREE:-$WORK/m100k}
if wants add; then
  [ -d "$SMALL" ] || MEMORA_BENCH_DIR=$WORK ONLY=100k SKIP_MILLION=1 "$HERE/scale_bench.sh" "$BUILD" 1 >/dev/null
fi

if wants add; then
  for tree in "$MIXED" "$SMALL"; do
    echo "== add $tree: file, server, server with synchronous_commit = off; $RUNS runs"
    find "$tree" -type f -exec cat {} + >/dev/null # warm the cache
    run_file() { rm -f "$WORK/server-bench.mdb"*; "$CLI" add "$WORK/server-bench.mdb" "$tree" >/dev/null; }
    run_server() { "$CLI" add "$(address "$1")" "$tree" >/dev/null; }
    files=(); servers=(); asyncs=()
    for ((r = 0; r < RUNS; r++)); do
      new_database addsync
      new_database addasync off
      f=$(timed run_file); s=$(timed run_server addsync); a=$(timed run_server addasync)
      files+=("$f"); servers+=("$s"); asyncs+=("$a")
      echo "run $((r + 1)): file $f s, server $s s, server (synchronous_commit off) $a s"
    done
    mf=$(median "${files[@]}"); ms=$(median "${servers[@]}"); ma=$(median "${asyncs[@]}")
    echo "median: file $mf s, server $ms s, server (synchronous_commit off) $ma s"
    echo "server / file = $(ratio "$ms" "$mf"); server (synchronous_commit off) / file = $(ratio "$ma" "$mf") (target <= 1.5)"
    echo "records: file $("$CLI" count "$WORK/server-bench.mdb"), server $("$CLI" count "$(address addsync)")"
  done
fi

if wants adders; then
  MANY=$WORK/many-small
  [ -f "$WORK/many-small.manifest" ] || python3 "$HERE/make_corpus.py" many-small "$MANY" --seed 1
  quarters=()
  for q in 0 1 2 3; do
    part=()
    for ((g = q * 5; g < q * 5 + 5; g++)); do part+=("$MANY/$(printf 'g%02d' "$g")"); done
    quarters+=("${part[*]}")
  done
  whole=(${quarters[0]} ${quarters[1]} ${quarters[2]} ${quarters[3]})
  nfiles=$(find "${whole[@]}" -type f | wc -l)
  echo "== $nfiles files: one adder against four at once on quarters; $RUNS runs"
  find "${whole[@]}" -type f -exec cat {} + >/dev/null
  run_one() { "$CLI" add "$(address adders)" "${whole[@]}" >/dev/null; }
  run_four() {
    local pids=() q
    for q in 0 1 2 3; do
      # shellcheck disable=SC2086
      "$CLI" add "$(address adders)" ${quarters[$q]} >/dev/null &
      pids+=($!)
    done
    for q in "${pids[@]}"; do wait "$q"; done
  }
  ones=(); fours=()
  for ((r = 0; r < RUNS; r++)); do
    new_database adders; o=$(timed run_one); co=$("$CLI" count "$(address adders)")
    new_database adders; f=$(timed run_four); cf=$("$CLI" count "$(address adders)")
    ones+=("$o"); fours+=("$f")
    echo "run $((r + 1)): one adder $o s ($co records), four adders $f s ($cf records)"
    [ "$co" -eq "$nfiles" ] && [ "$cf" -eq "$nfiles" ] || echo "COUNT WRONG: $nfiles files"
  done
  mo=$(median "${ones[@]}"); mf=$(median "${fours[@]}")
  echo "median: one adder $mo s, four adders $mf s; four / one = $(ratio "$mf" "$mo") (target <= 0.5)"
fi

if wants copies; then
  COPIES=${COPIES_TREE:-$WORK/copies} DISTINCT=${DISTINCT_TREE:-$WORK/distinct}
  [ -d "$COPIES" ] || python3 "$HERE/make_corpus.py" copies "$COPIES" --seed 1
  [ -d "$DISTINCT" ] || python3 "$HERE/make_corpus.py" distinct "$DISTINCT" --seed 1
  echo "== add $COPIES against $DISTINCT into a new server base; $RUNS runs"
  find "$COPIES" "$DISTINCT" -type f -exec cat {} + >/dev/null
  add_tree() { "$CLI" add "$(address copies)" "$1" >/dev/null; }
  copied=(); distinct=()
  for ((r = 0; r < RUNS; r++)); do
    new_database copies; c=$(timed add_tree "$COPIES")
    new_database copies; d=$(timed add_tree "$DISTINCT")
    copied+=("$c"); distinct+=("$d")
    echo "run $((r + 1)): copies $c s, distinct $d s"
  done
  mc=$(median "${copied[@]}"); md=$(median "${distinct[@]}")
  echo "median: copies $mc s, distinct $md s; copies / distinct = $(ratio "$mc" "$md") (target <= 1.5)"
fi

if wants check; then
  echo "== check the 5000 files of the mixed tree against 1,000,000 server records of other lengths"
  if [ "$(psql_admin -tA -c "SELECT count(*) FROM pg_database WHERE datname = 'million'")" != 1 ] ||
     [ "$("$CLI" count "$(address million)" 2>/dev/null || echo 0)" != 1000000 ]; then
    new_database million off # made fast; the base itself is what is measured
    "$HELPER" make-base "$(address million)" 1000000 "$MIXED"
  fi
  "$HELPER" check "$(address million)" "$MIXED"
  find "$MIXED" -type f -print0 | sort -z >"$WORK/mixed.files"
  checks=()
  for ((r = 0; r < RUNS; r++)); do
    checks+=("$(timed bash -c "xargs -0 '$CLI' check '$(address million)' <'$WORK/mixed.files' >/dev/null || true")")
  done
  mc=$(median "${checks[@]}")
  echo "memora-cli check, 5000 files: median $mc s, $(python3 -c "print(f'{$mc * 1000 / 5000:.3f}')") ms per file (target < 2)"
fi

if wants readings; then
  TREE=${READINGS_TREE:-$WORK/m100k}
  [ -d "$TREE" ] || MEMORA_BENCH_DIR=$WORK ONLY=100k SKIP_MILLION=1 "$HERE/scale_bench.sh" "$BUILD" 1 >/dev/null
  echo "== $TREE ($(find "$TREE" -type f | wc -l) files): find, first add, second add; $RUNS runs"
  finds=() firsts=() seconds=()
  for _ in $(seq "$RUNS"); do
    new_database readings
    finds+=("$(timed bash -c "find '$TREE' -type f -printf '%s %T@ %C@ %i\n' >/dev/null")")
    firsts+=("$(timed bash -c "'$CLI' add '$(address readings)' '$TREE' >/dev/null")")
    seconds+=("$(timed bash -c "'$CLI' add '$(address readings)' '$TREE' >/dev/null")")
  done
  mf=$(median "${finds[@]}") m1=$(median "${firsts[@]}") m2=$(median "${seconds[@]}")
  echo "find median $mf s, first add $m1 s ($(ratio "$m1" "$mf") x find)," \
    "second add $m2 s ($(ratio "$m2" "$mf") x find, $(ratio "$m2" "$m1") x the first; target <= 2 x find)"
fi
