#!/usr/bin/env bash
# Measures the release build of the service side by side with two peers on
# this machine, interleaved, in one run:
#   - prometheus-node-exporter with only its meminfo collector, /metrics
#   - nginx serving a static 100-byte JSON file
#   - prometheus-node-exporter with the collectors the service's /metrics
#     covers, scraped the way Prometheus scrapes (gzip), against /metrics
# wrk -t2 -c16 -d10s, three rounds, medians; CPU time from /proc/PID/stat.
# Prints each figure with its goal and ratio; exits 1 when a goal is missed.
# Everything listens on 127.0.0.1 and is stopped by its pid at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh
. bench/nginx.sh
scripts/deps.sh build bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHOSTMON_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target hostmon hostmon_burst >/dev/null

scratch

hm_port=${HM_PORT:-19501}
ne_port=${NE_PORT:-19502}
ng_port=${NG_PORT:-19503}
nf_port=${NF_PORT:-19504}
ulimit -n "$(ulimit -Hn)"

HOST=127.0.0.1 PORT=$hm_port ./build/hostmon 2>"$work/hostmon.log" &
hm_pid=$!; pids+=("$hm_pid")
/usr/bin/prometheus-node-exporter --collector.disable-defaults --collector.meminfo \
    --web.listen-address=127.0.0.1:$ne_port 2>"$work/node_exporter.log" &
ne_pid=$!; pids+=("$ne_pid")
/usr/bin/prometheus-node-exporter --collector.disable-defaults --collector.cpu --collector.meminfo \
    --collector.loadavg --collector.filesystem --collector.netdev --collector.diskstats \
    --collector.stat --collector.uname --collector.os --collector.time --collector.hwmon \
    --collector.thermal_zone --web.listen-address=127.0.0.1:$nf_port 2>"$work/node_full.log" &
nf_pid=$!; pids+=("$nf_pid")
nginx_static "$work" "$ng_port"
ng_pid=$!; pids+=("$ng_pid")

wait_up "http://127.0.0.1:$hm_port/api/health"
wait_up "http://127.0.0.1:$ne_port/metrics"
wait_up "http://127.0.0.1:$ng_port/health.json"
wait_up "http://127.0.0.1:$nf_port/metrics"


# load URL PID: prints "requests/s cpu-seconds-per-1000-requests"
load() {
    local before after out rps reqs
    before=$(cpu_ticks "$2")
    out=$(wrk -t2 -c16 -d10s "$1")
    after=$(cpu_ticks "$2")
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    reqs=$(awk '/requests in/ {print $1}' <<<"$out")
    awk -v r="$rps" -v n="$reqs" -v d=$((after - before)) -v t="$tck" \
        'BEGIN {printf "%s %.6f\n", r, (d / t) / n * 1000}'
}

idle_rss=$(rss_kib "$hm_pid")
# Where the idle figure lies: the service's own file (code, constants),
# the shared libraries' files, and anonymous memory (heap, stacks).
idle_split=$(awk -v own="$(readlink -f ./build/hostmon)" '
    /^[0-9a-f]+-/ {kind = ($6 == own) ? "own" : ($6 ~ /^\// ? "libs" : "anon")}
    /^Rss:/ {r[kind] += $2}
    END {printf "service file %d KiB, shared libraries %d KiB, anonymous %d KiB", r["own"], r["libs"], r["anon"]}' \
    "/proc/$hm_pid/smaps")

declare -a hm_mem_rps hm_mem_cpu ne_rps ne_cpu hm_health_rps ng_rps
for round in 1 2 3; do
    echo "round $round" >&2
    read -r r c < <(load "http://127.0.0.1:$hm_port/api/metrics/memory" "$hm_pid"); hm_mem_rps+=("$r"); hm_mem_cpu+=("$c")
    read -r r c < <(load "http://127.0.0.1:$ne_port/metrics" "$ne_pid"); ne_rps+=("$r"); ne_cpu+=("$c")
    read -r r c < <(load "http://127.0.0.1:$hm_port/api/health" "$hm_pid"); hm_health_rps+=("$r")
    read -r r c < <(load "http://127.0.0.1:$ng_port/health.json" "$ng_pid"); ng_rps+=("$r")
done
loaded_rss=$(rss_kib "$hm_pid")

m_hm_mem=$(printf '%s\n' "${hm_mem_rps[@]}" | median)
m_hm_cpu=$(printf '%s\n' "${hm_mem_cpu[@]}" | median)
m_ne=$(printf '%s\n' "${ne_rps[@]}" | median)
m_ne_cpu=$(printf '%s\n' "${ne_cpu[@]}" | median)
m_health=$(printf '%s\n' "${hm_health_rps[@]}" | median)
m_ng=$(printf '%s\n' "${ng_rps[@]}" | median)

# Scrapes as Prometheus makes them (gzip), one connection for N of them.
scrapes() {  # URL N
    curl -s -H 'Accept-Encoding: gzip' "$1?n=[1-$2]" >/dev/null
}
scrape_cpu() {  # URL PID: CPU seconds per scrape over 1000 scrapes
    local before after
    before=$(cpu_ticks "$2")
    scrapes "$1" 1000
    after=$(cpu_ticks "$2")
    awk -v d=$((after - before)) -v t="$tck" 'BEGIN {printf "%.6f\n", (d / t) / 1000}'
}
scrape_wall() {  # URL: median wall time of 20 sequential scrapes, ms
    for _ in $(seq 20); do
        curl -s -o /dev/null -H 'Accept-Encoding: gzip' -w '%{time_total}\n' "$1"
    done | median | awk '{printf "%.3f\n", $1 * 1000}'
}
scrapes "http://127.0.0.1:$hm_port/metrics" 1
scrape_rss_before=$(rss_kib "$hm_pid")
hm_scrape_cpu=$(scrape_cpu "http://127.0.0.1:$hm_port/metrics" "$hm_pid")
scrape_rss_after=$(rss_kib "$hm_pid")
nf_scrape_cpu=$(scrape_cpu "http://127.0.0.1:$nf_port/metrics" "$nf_pid")
hm_scrape_ms=$(scrape_wall "http://127.0.0.1:$hm_port/metrics")
nf_scrape_ms=$(scrape_wall "http://127.0.0.1:$nf_port/metrics")
# The floor of that measurement on this machine: a fresh connection for a
# constant answer, from the service and from nginx.
floor_health_ms=$(scrape_wall "http://127.0.0.1:$hm_port/api/health")
floor_nginx_ms=$(scrape_wall "http://127.0.0.1:$ng_port/health.json")

cpu_wall=$(for _ in $(seq 20); do curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$hm_port/api/metrics/cpu"; done | median)
read -r burst_n burst_ok burst_ms < <(./build/bench/hostmon_burst "$hm_port" /api/metrics/cpu 1000 || true)

fail=0
row() {  # figure value goal ratio pass
    printf '| %-52s | %-22s | %-26s | %-8s | %-4s |\n' "$1" "$2" "$3" "$4" "$5"
    [ "$5" = ok ] || fail=1
}
# verdict "A OP B": the comparison itself is evaluated (a non-empty text
# would count as true).
verdict() { awk "BEGIN {print ($1) ? \"ok\" : \"MISS\"}"; }

echo
echo "rounds (hostmon memory / node_exporter / hostmon health / nginx, req/s):"
for i in 0 1 2; do echo "  ${hm_mem_rps[$i]} / ${ne_rps[$i]} / ${hm_health_rps[$i]} / ${ng_rps[$i]}"; done
echo
printf '| %-52s | %-22s | %-26s | %-8s | %-4s |\n' figure value goal ratio pass
printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..54})" "$(printf -- '-%.0s' {1..24})" "$(printf -- '-%.0s' {1..28})" "$(printf -- '-%.0s' {1..10})" "$(printf -- '-%.0s' {1..6})"
ratio=$(awk -v a="$m_hm_mem" -v b="$m_ne" 'BEGIN {printf "%.1f", a / b}')
row "/api/metrics/memory req/s (node_exporter $m_ne)" "$m_hm_mem" ">= 15x node_exporter" "${ratio}x" "$(verdict "$ratio >= 15")"
ratio=$(awk -v a="$m_ne_cpu" -v b="$m_hm_cpu" 'BEGIN {printf "%.1f", a / b}')
row "CPU s per 1000 req, memory (node_exporter $m_ne_cpu)" "$m_hm_cpu" "<= 1/15 of node_exporter" "1/${ratio}" "$(verdict "$ratio >= 15")"
ratio=$(awk -v a="$m_health" -v b="$m_ng" 'BEGIN {printf "%.2f", a / b}')
row "/api/health req/s (nginx static $m_ng)" "$m_health" ">= 0.60x nginx" "${ratio}x" "$(verdict "$ratio >= 0.6")"
row "resident memory idle after first request" "${idle_rss} KiB" "<= 4096 KiB" "$(awk -v a="$idle_rss" 'BEGIN {printf "%.2f", a / 4096}')" "$(verdict "$idle_rss <= 4096")"
row "resident memory after the load runs" "${loaded_rss} KiB" "<= 8192 KiB" "$(awk -v a="$loaded_rss" 'BEGIN {printf "%.2f", a / 8192}')" "$(verdict "$loaded_rss <= 8192")"
cpu_ms=$(awk -v s="$cpu_wall" 'BEGIN {printf "%.1f", s * 1000}')
row "/api/metrics/cpu median wall time (20 sequential)" "${cpu_ms} ms" "<= 352 ms" "$(awk -v a="$cpu_ms" 'BEGIN {printf "%.3f", a / 352}')" "$(verdict "$cpu_ms <= 352")"
row "1000 concurrent /api/metrics/cpu: answered 200" "${burst_ok:-0} of ${burst_n:-1000}" "all" "" "$(verdict "${burst_ok:-0} == 1000")"
row "1000 concurrent /api/metrics/cpu: last after first send" "${burst_ms:-inf} ms" "<= 600 ms" "$(awk -v a="${burst_ms:-99999}" 'BEGIN {printf "%.2f", a / 600}')" "$(verdict "${burst_ms:-99999} <= 600")"
ratio=$(awk -v a="$nf_scrape_cpu" -v b="$hm_scrape_cpu" 'BEGIN {printf "%.1f", (b > 0) ? a / b : 999}')
row "CPU s per /metrics scrape (node_exporter $nf_scrape_cpu)" "$hm_scrape_cpu" "<= 1/10 of node_exporter" "1/${ratio}" "$(verdict "$ratio >= 10")"
ratio=$(awk -v a="$nf_scrape_ms" -v b="$hm_scrape_ms" 'BEGIN {printf "%.1f", a / b}')
row "median scrape, 20 sequential (node_exporter $nf_scrape_ms ms)" "${hm_scrape_ms} ms" "<= 1/10 of node_exporter" "1/${ratio}" "$(verdict "$ratio >= 10")"
grown=$((scrape_rss_after - scrape_rss_before))
row "resident memory growth over 1000 scrapes" "${grown} KiB" "<= 1024 KiB" "$(awk -v a="$grown" 'BEGIN {printf "%.2f", a / 1024}')" "$(verdict "$grown <= 1024")"
echo
echo "same wall-time measurement, constant answers: /api/health ${floor_health_ms} ms, nginx static file ${floor_nginx_ms} ms"
echo "idle resident memory: $idle_split"
exit $fail
