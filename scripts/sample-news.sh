#!/usr/bin/env bash
# Builds kestle-sample-news and runs it: a private INN on 127.0.0.1:1119 that serves the sample
# system's NNTP forum kestle.test until Ctrl-C. Arguments go to the program (--port, --dir, --help).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTLE_BUILD:-$here/build}

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Quiet unless it fails; then what the build said (ninja reports errors on standard output).
if ! out=$(cmake --build "$build" --target kestle-sample-news 2>&1); then
    printf '%s\n' "$out" >&2
    echo "sample-news.sh: kestle-sample-news did not build (in $build)" >&2
    exit 1
fi
program=$build/tests/support/kestle-sample-news

# innd runs only as root (it becomes the user news then) or as news itself: anybody else starts
# the program through sudo, which asks for his password.
if [ "$(id -u)" -ne 0 ] && [ "$(id -un)" != news ]; then
    for a in "$@"; do
        case $a in -h | --help) exec "$program" "$@" ;; esac
    done
    if command -v sudo >/dev/null 2>&1; then
        echo "innd runs only as root or as the user news: starting the news server through sudo"
        exec sudo -- "$program" "$@"
    fi
    echo "sample-news.sh: innd runs only as root or as the user news, and there is no sudo:" \
        "run this as root" >&2
    exit 1
fi
exec "$program" "$@"
