#!/usr/bin/env bash
# Instructions per interval of the receive chain, as callgrind counts them:
# Pipeline::feed inclusive over everything it calls (the log going to a sink
# that drops it), one pass of each chain benchmark, divided by its intervals.
# Usage: bench/chain_cost.sh BUILD_DIR [BENCHMARK_REGEX]
set -eu
build=${1:?usage: bench/chain_cost.sh BUILD_DIR [BENCHMARK_REGEX]}
filter=${2:-'^(receiveChain|noisyChain)/'}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=$("$build/bench/quorvel_bench" --benchmark_list_tests --benchmark_filter="$filter")
printf '| benchmark | intervals | instructions per interval |\n|---|---:|---:|\n'
for name in $names; do
  # The benchmark's one pass feeds the chain through feedAll, which does
  # nothing but call Pipeline::feed.
  valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect='*feedAll*' \
    "$build/bench/quorvel_bench" --benchmark_filter="^${name}\$" --benchmark_min_time=0 \
    --benchmark_format=csv >"$work/csv" 2>"$work/log"
  instructions=$(awk '/^totals:/ { print $2 }' "$work/out")
  intervals=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"intervals\"") c = i }
                       NR == 2 { print $c }' "$work/csv")
  iterations=$(awk -F, 'NR == 2 { print $2 }' "$work/csv")
  awk -v n="$name" -v ins="$instructions" -v iv="$intervals" -v it="$iterations" \
    'BEGIN { printf "| %s | %d | %.1f |\n", n, iv * it, ins / (iv * it) }'
done
