#!/bin/sh
# Writes the man page with its OPTIONS section made from the binary's own
# --help, so the page lists every flag the binary takes, as it takes it.
#   scripts/man-options.sh HOSTMON_BINARY PAGE_IN PAGE_OUT
# PAGE_IN holds the line '.\" OPTIONS' where the section goes.
set -eu
binary=$1 page=$2 out=$3
"$binary" --help | awk '
    function troff(s) {
        gsub(/\\/, "\\e", s)
        gsub(/-/, "\\-", s)
        return s
    }
    /^Flags:/ { flags = 1; next }
    !flags { next }
    /^(      --|  -h)/ {
        line = $0
        sub(/^ +/, "", line)
        # The flag, then two or more spaces and its help, or its help on
        # the next line.
        if (match(line, /  +/)) {
            flag = substr(line, 1, RSTART - 1)
            help = substr(line, RSTART + RLENGTH)
        } else {
            flag = line
            help = ""
        }
        if (help == "" && (getline next_line) > 0) {
            help = next_line
            sub(/^ +/, "", help)
        }
        print ".TP"
        print ".B " troff(flag)
        print troff(help)
    }
' > "$out.options"
awk -v options="$out.options" '
    $0 == ".\\\" OPTIONS" { while ((getline l < options) > 0) print l; next }
    { print }
' "$page" > "$out"
rm -f "$out.options"
