#!/usr/bin/env bash
# Median time and peak memory of loading 65,536 records into the overview
# list, and of the core reader alone; each in its own process.
# Usage: bench/playlist_load.sh [build-dir]   (a Release build)
set -euo pipefail
build=${1:-build-bench}
for name in CoreRead LoadIntoOverview; do
  "$build/bench/playlist_load_bench" --benchmark_filter="^$name/" 2>/dev/null | grep -E "median|Benchmark"
done
