#!/usr/bin/env bash
# Builds Kestle in Release and runs every benchmark under bench/, one line each: the figure for
# kestle, the reference measured in the same run, their ratio and the goal. Arguments (such as
# --verbose or --repeat N) are passed to every benchmark. Exits non-zero when a benchmark could
# not be measured; a missed goal is reported in its line, not in the exit code.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTLE_BENCH_BUILD:-$here/build-bench}

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKESTLE_BENCH=ON \
      -DKESTLE_TESTS=OFF -DKESTLE_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_startup bench_pager_off bench_namepw \
      bench_log_append bench_spool_listing bench_spool_busy bench_many_callers bench_nntp_listing \
      >/dev/null

status=0
for b in startup pager_off namepw log_append spool_listing spool_busy many_callers nntp_listing; do
    "$build/bench/bench_$b" "$@" || status=1
done
exit $status
