#!/usr/bin/env bash
# What many clients cost the host next to one, on the release build:
#  - CPU of the service and its tools (its own and its reaped children's
#    ticks) with 1 and with 50 clients looping on a route (wrk, SECONDS each);
#  - the most threads the service had while 1000 requests to each route
#    were in flight at once, and how many were answered 200;
#  - 1000 concurrent /api/metrics/cpu: the last answer after the first send;
#  - resident memory before and 30 s after 2000 concurrent system requests.
# Every load is bounded in count and time; only the service started here is
# stopped, by its pid.
#
#   bench/flood.sh [SECONDS]        (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-15}
scripts/deps.sh build bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHOSTMON_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target hostmon hostmon_burst >/dev/null

port=${BENCH_PORT:-19394}
HOST=127.0.0.1 PORT=$port ./build/hostmon 2>/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.05; done

ticks() { awk '{print $14 + $15 + $16 + $17}' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$pid/status"; }
hz=$(getconf CLK_TCK)

# cost PATH CONNECTIONS: CPU seconds of the service and its tools per second.
cost() {
    local before after
    sleep 2  # the last collection's tools are reaped
    before=$(ticks)
    wrk -t1 -c"$2" -d"${secs}s" --timeout 30s "http://127.0.0.1:$port$1" >/dev/null
    sleep 2
    after=$(ticks)
    awk -v t=$((after - before)) -v hz="$hz" -v s="$secs" 'BEGIN {printf "%.3f", t / hz / s}'
}

echo "== CPU of the service and its tools, ${secs} s of looping clients (cores)"
for path in /api/metrics/system /api/metrics/docker; do
    one=$(cost "$path" 1)
    fifty=$(cost "$path" 50)
    awk -v p="$path" -v a="$one" -v b="$fifty" \
        'BEGIN {printf "%-24s 1 client %s   50 clients %s   ratio %.2f (goal <= 1.5)\n", p, a, b, (a > 0 ? b / a : 0)}'
done

echo "== 1000 requests in flight at once, per route: most threads, answered 200"
for path in /api/health /api/metrics/cpu /api/metrics/memory /api/metrics/storage \
    /api/metrics/gpu /api/metrics/network /api/metrics/system /api/metrics/docker \
    /api/metrics/latency /metrics; do
    sleep 3  # idle handler threads end
    out=$(mktemp)
    ./build/bench/hostmon_burst "$port" "$path" 1000 >"$out" &
    burst=$!
    most=0
    while kill -0 "$burst" 2>/dev/null; do
        t=$(threads)
        [ "$t" -gt "$most" ] && most=$t
        sleep 0.01
    done
    wait "$burst" || true
    printf '%-24s threads %3d   %s\n' "$path" "$most" "$(cat "$out")"
    rm -f "$out"
done

echo "== 1000 concurrent /api/metrics/cpu (goal: last answer <= 600 ms after the first send)"
sleep 3
./build/bench/hostmon_burst "$port" /api/metrics/cpu 1000

echo "== resident memory around 2000 concurrent system requests (goal: within 2 MiB 30 s after)"
sleep 3
before=$(rss)
./build/bench/hostmon_burst "$port" /api/metrics/system 2000 >/dev/null
peak=$(rss)
sleep 30
after=$(rss)
echo "before ${before} KiB   right after ${peak} KiB   30 s after ${after} KiB"
