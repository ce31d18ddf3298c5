#!/usr/bin/env bash
# Builds Kestle and starts a local call at the console on the bundled sample system. The sample
# tree is installed on first run into a working directory outside the source tree and reused
# after that: $KESTLE_SAMPLE, or ~/.local/share/kestle-sample.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTLE_BUILD:-$here/build}
data=${KESTLE_SAMPLE:-${XDG_DATA_HOME:-$HOME/.local/share}/kestle-sample}

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target kestle kestle-setup >/dev/null

if [ ! -f "$data/static" ]; then
    echo "Installing the sample system in $data"
    "$build/tools/kestle-setup" sample "$here/share/sample" "$data" >/dev/null
    # The sysop's password is made now, for this system only, and shown this once.
    password=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
    password=${password:0:8}
    printf '%s\n' "$password" | "$build/tools/kestle-setup" add "$data/static" sysop \
        --identity "System Operator" --level 9 --privilege 9 --password-stdin >/dev/null
    echo
    echo "The sysop account is \"sysop\" with the password \"$password\"."
    echo "It is shown only this once; change it with: kestle-setup passwd $data/static sysop"
    echo "New callers sign up by typing NEW at the login prompt."
    echo
    printf 'Press RETURN to start the call. '
    read -r _ || true
fi
export KESTLE="$data/static"
exec "$build/src/kestle" local
