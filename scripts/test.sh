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

# inn2 is the real news server that the spool tests read from, openssh-server the sshd that the SSH
# test runs privately, telnet the client of the telnet tests and socat the listener that hands its
# connection over; exim4-daemon-light and uucp (Taylor UUCP) are the mail transports that take the
# letters of the sample's mail entry, each run with a private configuration; lrzsz holds the
# transfer programs of the sample's protocols; no service of theirs is ever started.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libvterm-dev pkg-config libcrypt-dev libssl-dev openssl
          inn2 ed openssh-server telnet socat exim4-daemon-light uucp lrzsz)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Installs packages with a policy-rc.d that refuses every service start, so that a package with a
# daemon (inn2, openssh-server) does not start the machine's own instance; the tests run private
# ones on loopback.
# A policy-rc.d that was there before is put back afterwards, and ours is removed when there was none.
install_without_services() {
    local policy=/usr/sbin/policy-rc.d saved=""
    if [ -e "$policy" ] || [ -L "$policy" ]; then
        saved=$(mktemp /usr/sbin/policy-rc.d.kestle.XXXXXX)
        mv -f "$policy" "$saved"
    fi
    printf '#!/bin/sh\n# No service starts while the test command installs packages.\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    local status=0
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" || status=$?
    # inn2 cannot finish its set-up on a machine whose host name has no domain (as a CI machine's
    # often has none): its check wants a domain in the system's inn.conf. Give it one and finish.
    if [ "$status" -ne 0 ] && dpkg-query -W -f='${Status}' inn2 2>/dev/null | grep -q half-configured \
        && ! grep -q '^domain:[[:space:]]*[^[:space:]]' /etc/news/inn.conf; then
        echo "Giving inn2 the domain localdomain, which this machine's host name lacks"
        printf '\n# The host name has no domain of its own.\ndomain: localdomain\n' >>/etc/news/inn.conf
        status=0
        DEBIAN_FRONTEND=noninteractive dpkg --configure -a || status=$?
    fi
    rm -f "$policy"
    [ -z "$saved" ] || mv -f "$saved" "$policy"
    return "$status"
}

if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing ${missing[*]}"
        apt-get update -qq
        install_without_services "${missing[@]}"
    else
        echo "The tests need these Debian packages: ${missing[*]}" >&2
        echo "Install them (apt-get install ${missing[*]}) or run this script as root." >&2
        exit 1
    fi
fi

# Where this command installs inn2 and openssh-server (as root, and so in CI) the tests that run a
# private news server or sshd must run: a missing server fails them there instead of skipping them.
if [ "$(id -u)" -eq 0 ] || [ -n "${CI:-}" ]; then
    export KESTLE_REQUIRE_INN=1
    export KESTLE_REQUIRE_SSHD=1
fi
# The private exim and Taylor UUCP of the mail tests run only as root; there they must run.
if [ "$(id -u)" -eq 0 ]; then
    export KESTLE_REQUIRE_MTA=1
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
