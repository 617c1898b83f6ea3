#!/usr/bin/env bash
# The systemd collector on a manager with thousands of units, beside the
# node exporter 1.5 in one run: a real systemd manager (a user manager in a
# mount namespace of its own, see tests/peers/systemd_manager.sh) running
# UNITS (default 2000) services, every series the collectors offer switched
# on. Prints, for both, the CPU per scrape (median of 3 rounds of 20
# scrapes on one keep-alive connection) and the median wall time of a
# scrape, the ratios, and the series counts (which must agree).
# Everything listens on 127.0.0.1 and is stopped by its pid at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
units=${UNITS:-2000}
if [ "${1:-}" != "--beside-manager" ]; then
    . bench/measure.sh
    scripts/deps.sh build bench test
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j"$(nproc)" --target hostmon >/dev/null
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cp tests/fixtures/systemd-units/* "$dir/"
    {
        echo "[Unit]"
        echo "Description=Many services"
        for i in $(seq "$units"); do echo "Wants=hm-bulk-$i.service"; done
    } > "$dir/hm-bulk.target"
    for i in $(seq "$units"); do
        printf '[Unit]\nDescription=Bulk service %s\n[Service]\nType=oneshot\nRemainAfterExit=yes\nExecStart=/bin/true\n' "$i" \
            > "$dir/hm-bulk-$i.service"
    done
    exec tests/peers/systemd_manager.sh "$dir" "$0" --beside-manager
fi

. bench/measure.sh
scratch
flags=(--collector.disable-defaults --collector.systemd --collector.systemd.enable-task-metrics
       --collector.systemd.enable-restarts-metrics --collector.systemd.enable-start-time-metrics)
p1=$(port); ./build/hostmon --web.listen-address=127.0.0.1:$p1 "${flags[@]}" 2>"$work/hm.log" >/dev/null & hm=$!; pids+=("$hm")
p2=$(port); /usr/bin/prometheus-node-exporter --web.listen-address=127.0.0.1:$p2 "${flags[@]}" 2>"$work/ne.log" >/dev/null & ne=$!; pids+=("$ne")
wait_up "http://127.0.0.1:$p1/api/health"
wait_up "http://127.0.0.1:$p2/metrics"

scrape_cpu() {  # URL PID N
    local before after
    before=$(cpu_ticks "$2")
    curl -s -H 'Accept-Encoding: gzip' "$1?n=[1-$3]" >/dev/null
    after=$(cpu_ticks "$2")
    awk -v d=$((after - before)) -v t="$tck" -v n="$3" 'BEGIN {printf "%.6f\n", (d / t) / n}'
}
wall() {  # URL: median seconds of 10 scrapes
    for _ in $(seq 10); do curl -s -o /dev/null -w '%{time_total}\n' "$1"; done | median
}
declare -a hm_cpu ne_cpu
for round in 1 2 3; do
    hm_cpu+=("$(scrape_cpu "http://127.0.0.1:$p1/metrics" "$hm" 20)")
    ne_cpu+=("$(scrape_cpu "http://127.0.0.1:$p2/metrics" "$ne" 20)")
done
m_hm=$(printf '%s\n' "${hm_cpu[@]}" | median)
m_ne=$(printf '%s\n' "${ne_cpu[@]}" | median)
w_hm=$(wall "http://127.0.0.1:$p1/metrics")
w_ne=$(wall "http://127.0.0.1:$p2/metrics")
s_hm=$(curl -s "http://127.0.0.1:$p1/metrics" | grep -c '^node_systemd_')
s_ne=$(curl -s "http://127.0.0.1:$p2/metrics" | grep -c '^node_systemd_')
units_seen=$(curl -s "http://127.0.0.1:$p1/metrics" | awk -F'} ' '/^node_systemd_units\{/ {n += $2} END {print n}')
echo "units in the manager: $units_seen; node_systemd_ series: $s_hm here, $s_ne in the exporter"
awk -v a="$m_hm" -v b="$m_ne" 'BEGIN {printf "CPU per scrape: %.2f ms vs %.2f ms, %.2fx\n", a * 1000, b * 1000, a / b}'
awk -v a="$w_hm" -v b="$w_ne" 'BEGIN {printf "wall time per scrape: %.1f ms vs %.1f ms, %.2fx\n", a * 1000, b * 1000, a / b}'
[ "$s_hm" = "$s_ne" ]
