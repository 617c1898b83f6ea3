#!/usr/bin/env bash
# Benchmarks of the release build on this machine. Starts the service on
# 127.0.0.1, loads it with wrk, times the sampling endpoints, and runs the
# micro-benchmarks. Every load is bounded in time; only processes started
# here are stopped, by their pid.
#
#   bench/run.sh            everything
#   bench/run.sh http       only the wrk and wall-time figures
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHOSTMON_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target hostmon hostmon_bench >/dev/null

port=${BENCH_PORT:-19393}
log=$(mktemp)
HOST=127.0.0.1 PORT=$port ./build/hostmon 2>"$log" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.05; done

rss() { awk '/VmRSS/ {print $2 " KiB"}' "/proc/$pid/status"; }

# wrk ENDPOINT: requests/s and latency percentiles, 10 s, 2 threads, 16 connections.
load() {
    local out
    out=$(wrk -t2 -c16 -d10s --latency "http://127.0.0.1:$port$1")
    local rps p50 p99
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    printf '%-24s %12s req/s   p50 %-9s p99 %-9s\n' "$1" "$rps" "$p50" "$p99"
}

# wall N ENDPOINT PAUSE_MS: median wall time of N sequential requests and its
# overhead above the endpoint's own sampling pauses.
wall() {
    local n=$1 path=$2 pause=$3 times
    times=$(for _ in $(seq "$n"); do curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port$path"; done | sort -n)
    local median
    median=$(awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}' <<<"$times")
    awk -v m="$median" -v p="$pause" -v path="$path" -v n="$n" \
        'BEGIN {printf "%-24s median of %2d: %8.1f ms   overhead above %d ms of pauses: %6.1f ms\n", path, n, m*1000, p, m*1000-p}'
}

echo "== HTTP load (wrk -t2 -c16 -d10s)"
curl -s -o /dev/null "http://127.0.0.1:$port/api/health"
echo "resident memory before load: $(rss)"
load /api/health
load /api/metrics/memory
echo "resident memory after load:  $(rss)"

echo "== sampling endpoints, sequential requests"
wall 20 /api/metrics/cpu 350
wall 10 /api/metrics/network 500
wall 10 /api/metrics/system 1500
echo "resident memory after all:   $(rss)"

if [ "${1:-}" != http ]; then
    echo "== micro-benchmarks and the summary's parts alone"
    ./build/bench/hostmon_bench --benchmark_counters_tabular=true
fi
