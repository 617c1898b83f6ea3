#!/usr/bin/env bash
# Resident memory given back after bursts: for each burst, a fresh service
# on 127.0.0.1 (idle after one request), the burst, then VmRSS 30 s later.
#   2000 concurrent /api/metrics/system, 1000 concurrent /api/metrics/cpu,
#   2000 concurrent /api/health, 5000 connections opened and dropped.
# Prints each figure against the goal (within 2 MiB of the fresh idle
# figure); exits 1 when a goal is missed. Only processes started here are
# stopped, by their pid.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh
scripts/deps.sh build bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHOSTMON_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target hostmon hostmon_burst >/dev/null
ulimit -n "$(ulimit -Hn)"
port=${BURST_PORT:-19711}
# N connections held open for a second, then dropped, sending nothing.
idle_connections() {
    python3 - "$1" "$2" <<'PY'
import resource, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
socks = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(int(sys.argv[2]))]
time.sleep(1)
for s in socks:
    s.close()
PY
}
fail=0
printf '| %-44s | %-10s | %-10s | %-10s | %-4s |\n' burst "fresh" "30 s after" "growth" pass
for burst in "/api/metrics/system 2000" "/api/metrics/cpu 1000" "/api/health 2000" "idle 5000"; do
    HOST=127.0.0.1 PORT=$port ./build/hostmon 2>/dev/null &
    pid=$!
    for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.05; done
    sleep 1
    fresh=$(rss_kib "$pid")
    read -r path n <<<"$burst"
    if [ "$path" = idle ]; then
        idle_connections "$port" "$n"
    else
        ./build/bench/hostmon_burst "$port" "$path" "$n" >/dev/null
    fi
    sleep 30
    after=$(rss_kib "$pid")
    grown=$((after - fresh))
    pass=$([ "$grown" -le 2048 ] && echo ok || echo MISS)
    [ "$pass" = ok ] || fail=1
    printf '| %-44s | %-10s | %-10s | %-10s | %-4s |\n' "$n x $path" "$fresh KiB" "$after KiB" "$grown KiB" "$pass"
    kill "$pid"; wait "$pid" 2>/dev/null || true
done
exit $fail
