#!/usr/bin/env bash
# Captures this machine as a fixture host for the end-to-end tests: the
# /proc, /sys and /etc files the collectors read (with two later samples of
# the counters, taken as the sampling pauses would), the filesystem
# statistics of every mount, and the recorded output of every tool, with
# stub programs that replay it.
#
#   scripts/capture-fixture.sh tests/fixtures/NAME
#
# DEST is replaced only when it is a new directory or an earlier capture
# under tests/fixtures/. Review what it captured before committing it (host
# names, addresses).
set -euo pipefail
dest=${1:?usage: capture-fixture.sh tests/fixtures/NAME}
cd "$(dirname "$0")/.."
case "$dest" in
    tests/fixtures/[A-Za-z0-9]*) ;;
    *) echo "capture-fixture.sh: DEST must be tests/fixtures/NAME, not '$dest'" >&2; exit 2 ;;
esac
if [[ "$dest" == *..* || "$dest" == */*/*/* ]]; then
    echo "capture-fixture.sh: DEST must be tests/fixtures/NAME, not '$dest'" >&2
    exit 2
fi
if [ -e "$dest" ] && [ ! -f "$dest/statfs.tsv" ]; then
    echo "capture-fixture.sh: $dest exists and is not an earlier capture; not replacing it" >&2
    exit 2
fi
rm -rf "$dest"
mkdir -p "$dest/root" "$dest/bin" "$dest/tools" "$dest/pauses/1" "$dest/pauses/2"
root=$dest/root

copy() {  # copy FILE into TREE, keeping its path; a file that cannot be read fails
    local tree=$1 file=$2
    mkdir -p "$tree$(dirname "$file")"
    if ! cat "$file" > "$tree$file"; then
        rm -f "$tree$file"
        echo "capture-fixture.sh: cannot read $file" >&2
        return 1
    fi
}
optional() {  # copy FILE when it can be read: a process that ended, a kernel without it
    local tree=$1 file=$2
    mkdir -p "$tree$(dirname "$file")"
    cat "$file" > "$tree$file" 2>/dev/null || rm -f "$tree$file"
}

for f in /proc/meminfo /proc/stat /proc/cpuinfo /proc/loadavg /proc/uptime /proc/version \
         /proc/mounts /proc/1/mounts /proc/diskstats /proc/net/dev /etc/os-release \
         /proc/sys/kernel/hostname /proc/sys/kernel/ostype /proc/sys/kernel/osrelease \
         /proc/sys/kernel/version /proc/sys/kernel/domainname; do
    copy "$root" "$f"
done
optional "$root" /proc/sys/kernel/arch  # kernels before 6.1 have none
# The process table: one directory per process, named by its id.
for p in /proc/[0-9]*; do
    optional "$root" "$p/comm"
done
counters() {  # the counters that change between samples, into TREE
    local tree=$1
    copy "$tree" /proc/stat
    copy "$tree" /proc/diskstats
    copy "$tree" /proc/net/dev
    for i in /sys/class/net/*; do
        for c in rx_bytes tx_bytes rx_packets tx_packets; do
            optional "$tree" "$i/statistics/$c"  # an interface may go away
        done
    done
}
for i in /sys/class/net/*; do
    optional "$root" "$i/address"
done
for s in /sys/class/thermal/thermal_zone*/temp /sys/class/thermal/thermal_zone*/type \
         /sys/class/hwmon/hwmon*/name /sys/class/hwmon/hwmon*/temp*_input; do
    [ -e "$s" ] && optional "$root" "$s"  # some sensors refuse reads when idle
done
# Two later samples of the counters. A fixture host replays sample N at a
# collector's Nth pause, whatever that pause's length (tests/fixture_host.cpp),
# so the gap only needs to be long enough for the counters to move; the
# collectors' own sampling windows stay in their code alone.
gap=0.5
counters "$root"
sleep "$gap"
counters "$dest/pauses/1"
sleep "$gap"
counters "$dest/pauses/2"

# statfs of every mount point: path, block size, blocks, free, available.
while read -r _ mnt _; do
    mnt=$(printf '%b' "${mnt//\\/\\0}")
    stat -f -c "%S %b %f %a" "$mnt" 2>/dev/null | sed "s|^|$mnt\t|"
done < /proc/mounts > "$dest/statfs.tsv"
nproc > "$dest/cores"

stub() {  # stub NAME BODY: a program on the fixture's PATH
    printf '#!/bin/sh\n# Replays what the real tool printed on the captured host.\nt="$(dirname "$0")/../tools"\n%s\n' "$2" > "$dest/bin/$1"
    chmod 755 "$dest/bin/$1"
}
if command -v ip >/dev/null; then
    for i in /sys/class/net/*; do
        n=$(basename "$i")
        ip addr show "$n" > "$dest/tools/ip-addr-show-$n.txt"
    done
    stub ip '[ "$1 $2" = "addr show" ] && [ -f "$t/ip-addr-show-$3.txt" ] || exit 1
cat "$t/ip-addr-show-$3.txt"'
fi
if command -v dpkg >/dev/null; then
    dpkg -l > "$dest/tools/dpkg-l.txt"
    stub dpkg '[ "$*" = "-l" ] || exit 2
cat "$t/dpkg-l.txt"'
fi
if command -v ps >/dev/null; then
    ps aux --sort=-%cpu --no-headers > "$dest/tools/ps-aux.txt"
    stub ps 'cat "$t/ps-aux.txt"'
fi
if command -v journalctl >/dev/null; then
    journalctl -n 10 --no-pager -o short > "$dest/tools/journalctl.txt" 2>/dev/null || true
    stub journalctl 'cat "$t/journalctl.txt"'
fi
if command -v docker >/dev/null; then
    docker --version > "$dest/tools/docker-version.txt" || true
    stub docker '[ "$1" = "--version" ] || exit 1  # no engine on the captured host
cat "$t/docker-version.txt"'
fi
if command -v nvidia-smi >/dev/null; then
    nvidia-smi --query-gpu=name,memory.total,memory.used,utilization.gpu,temperature.gpu \
        --format=csv,noheader,nounits > "$dest/tools/nvidia-smi.txt" || true
    stub nvidia-smi 'cat "$t/nvidia-smi.txt"'
fi
echo "captured into $dest"
