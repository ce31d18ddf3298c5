#!/usr/bin/env bash
# Builds Kestle with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test: the
# unit tests, the end-to-end scenarios on pseudo-terminals, then each fuzzer for a short while.
# As root it installs the Debian packages the tests need; otherwise it names the missing ones.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTLE_TEST_BUILD:-$here/build-test}
fuzz_build=${KESTLE_FUZZ_BUILD:-$here/build-fuzz}
# The fuzzers share this many seconds between them.
fuzz_seconds=${KESTLE_FUZZ_SECONDS:-64}

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libvterm-dev pkg-config libcrypt-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "The tests need these Debian packages: ${missing[*]}" >&2
        echo "Install them (apt-get install ${missing[*]}) or run this script as root." >&2
        exit 1
    fi
fi

jobs=$(nproc)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTLE_SANITIZE=ON \
      -DKESTLE_WERROR=ON -DKESTLE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The fuzzers: clang's libFuzzer under AddressSanitizer, each fed its seed corpus for its share
# of the time. A crash, a sanitizer report, an input that runs for more than ten seconds (a hang)
# or one that takes more than 2 GB fails the run.
CC=clang CXX=clang++ cmake -S "$here" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTLE_FUZZ=ON -DKESTLE_WERROR=ON -DKESTLE_TESTS=OFF -DKESTLE_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" -j "$jobs" --target kestle_fuzzers
corpora=("$here"/tests/fuzz/corpus/*/)
share=$(( fuzz_seconds / ${#corpora[@]} ))
[ "$share" -ge 5 ] || share=5
for seeds in "${corpora[@]}"; do
    name=$(basename "$seeds")
    work=$(mktemp -d)
    cp -r "$seeds". "$work"/
    echo "fuzzing $name for ${share}s"
    "$fuzz_build/tests/fuzz/fuzz_$name" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$work" 2>&1 | tail -n 3
    status=${PIPESTATUS[0]}
    rm -rf "$work"
    [ "$status" -eq 0 ] || { echo "fuzzer $name failed" >&2; exit 1; }
done
echo "All tests passed."
