#!/usr/bin/env bash
# Deleting known files among many copies of one content.
#
#   bench/delete_bench.sh [BUILD]
#
# COPIES (default 20000) copies of one content, each recorded in the
# knowledge, records in the files' order and in reverse order: the check
# that lists them (IsKnown of each), a dry run of the deletion and the
# deletion itself (every copy but one goes), in one run each. Target: the
# deletion at most 10 times the check in both orders, that is, no file
# looks at all the records of its content.
set -euo pipefail
BUILD=${1:-build}
COPIES=${COPIES:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for order in forward reverse; do
  echo "-- $COPIES copies, records in $order order"
  "$BUILD/bench/delete_bench" "$work/$order" "$COPIES" "$order"
done
