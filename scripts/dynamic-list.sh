#!/bin/sh
# Writes the linker's dynamic list for the service: the symbols the access
# module leaves undefined that the service's own code defines. Only those
# are exported, so the module finds the one logger, worker pool and HTTP
# code of the process, and the executable's symbol table stays small.
#   dynamic-list.sh MODULE CORE_ARCHIVE OUT
set -eu
module=$1 core=$2 out=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --undefined-only --format=just-symbols "$module" | sort -u > "$tmp/wanted"
nm --defined-only --format=posix "$core" 2>/dev/null |
    awk 'NF >= 2 && $2 ~ /^[TWVDBRu]$/ { print $1 }' | sort -u > "$tmp/defined"
{
    echo "{"
    comm -12 "$tmp/wanted" "$tmp/defined" | sed 's/.*/  &;/'
    echo "};"
} > "$out.tmp"
mv "$out.tmp" "$out"
