#!/usr/bin/env bash
# Runs every fuzz target over its seed corpus, then fuzzes it: for SECONDS each, or for a
# fixed number of RUNS when given (what CI does, so its time stays fixed).
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
runs=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
for target in "$build"/bin/*_fuzz; do
  name=$(basename "$target")
  corpus="$here/corpus/${name%_fuzz}"
  work=$(mktemp -d)
  mkdir -p "$corpus"
  if [ -n "$runs" ]; then
    limit=(-runs="$runs") what="$runs runs"
  else
    limit=(-max_total_time="$seconds") what="$seconds s"
  fi
  echo "fuzz: $name ($what)" >&2
  "$target" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "$corpus" 2>"$work.log" || { tail -n 40 "$work.log" >&2; rm -rf "$work"; exit 1; }
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$work.log" |
    sed "s/^/fuzz: $name /" >&2 || true
  rm -rf "$work" "$work.log"
done
