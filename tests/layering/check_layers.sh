#!/usr/bin/env bash
# The layering check: every #include "..." under src/ must name a header of the file's own
# library or of a library it links. layers.txt (written by the build from the DEPS of each
# kestle_library) says which folders each folder may include; src/main.cpp may include any.
set -u
src=$1
layers=$2
declare -A allowed
folders=()
while IFS= read -r line; do
    case "$line" in ''|'#'*) continue ;; esac
    folder=${line%%:*}
    allowed[$folder]=" ${line#*:} "
    folders+=("$folder")
done <"$layers"

# The declared folder that holds a path: the longest one that is a prefix of it.
folder_of() {
    local path=$1 best=""
    for f in "${folders[@]}"; do
        case "$path" in "$f"/*) [ ${#f} -gt ${#best} ] && best=$f ;; esac
    done
    printf '%s' "$best"
}

status=0
cd "$src" || exit 2
while IFS= read -r file; do
    file=${file#./}
    [ "$file" = main.cpp ] && continue
    own=$(folder_of "$file")
    if [ -z "$own" ]; then
        echo "$file: no library declares its folder"
        status=1
        continue
    fi
    while IFS= read -r included; do
        target=$(folder_of "$included")
        if [ -z "$target" ]; then
            echo "$file: includes \"$included\", which is in no library's folder"
            status=1
        elif [[ "${allowed[$own]}" != *" $target "* ]]; then
            echo "$file: includes \"$included\" of $target, which $own does not link"
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.h' | sort)
[ $status -eq 0 ] && echo "every include follows the layers"
exit $status
