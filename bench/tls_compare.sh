#!/usr/bin/env bash
# The service behind TLS beside nginx serving a 100-byte file over TLS with
# the same certificate, all on 127.0.0.1, side by side in one run:
#   - keep-alive requests per second (/api/health vs the static file)
#   - new TLS connections per second (handshake and one request each)
#   - CPU per keep-alive request with a user configured (credentials sent)
#     against the same without users
#   - resident memory of an idle service with TLS and a user, and without a
#     web configuration
# Prints a table and the ratios against the goals.
#   bench/tls_compare.sh [SECONDS per load, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh
. bench/nginx.sh
seconds=${1:-10}
scripts/deps.sh build bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target hostmon >/dev/null

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
sh tests/tls/make-certs.sh "$work" >/dev/null 2>&1
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
hash=$(printf 'bench pw\n' | ./build/hostmon --hash-password)
tls="tls_server_config:\n  cert_file: $work/server.crt\n  key_file: $work/server.key\n"
printf "$tls" > "$work/tls.yml"
printf "${tls}basic_auth_users:\n  ops: %s\n" "$hash" > "$work/users.yml"

start() {  # start NAME CONFIG: the service with that web configuration
    local port; port=$(free_port)
    WEB_CONFIG=$2 HOST=127.0.0.1 PORT=$port ./build/hostmon 2>"$work/$1.log" &
    pids+=($!)
    eval "${1}_pid=$! ${1}_port=$port"
}
start tls "$work/tls.yml"
start users "$work/users.yml"
plain_port=$(free_port)
HOST=127.0.0.1 PORT=$plain_port ./build/hostmon 2>"$work/plain.log" &
plain_pid=$!; pids+=($plain_pid)

ng_port=$(free_port)
nginx_static "$work" "$ng_port" "$work/server.crt" "$work/server.key"
ng_pid=$!; pids+=($ng_pid)

up() { local url=$1; shift; for _ in $(seq 200); do curl -skf -o /dev/null "$@" "$url" && return 0; sleep 0.05; done; echo "not up: $url"; exit 2; }
up "https://127.0.0.1:$tls_port/api/health"
up "https://127.0.0.1:$users_port/api/health" -u 'ops:bench pw'
up "https://127.0.0.1:$ng_port/health.json"
up "http://127.0.0.1:$plain_port/api/health"

# One authenticated request first, so the idle figure includes a handshake.
curl -sk -o /dev/null -u 'ops:bench pw' "https://127.0.0.1:$users_port/api/health"
curl -s -o /dev/null "http://127.0.0.1:$plain_port/api/health"
sleep 1
idle_users=$(rss_kib "$users_pid"); idle_plain=$(rss_kib "$plain_pid")

rate() {  # rate URL [wrk args...]: requests per second
    local url=$1; shift
    wrk -t1 -c8 -d"${seconds}s" "$@" "$url" | awk '/Requests\/sec/ {print $2}'
}
ka_ours=$(rate "https://127.0.0.1:$tls_port/api/health")
ka_nginx=$(rate "https://127.0.0.1:$ng_port/health.json")
new_ours=$(rate "https://127.0.0.1:$tls_port/api/health" -H "Connection: close")
new_nginx=$(rate "https://127.0.0.1:$ng_port/health.json" -H "Connection: close")

auth="Authorization: Basic $(printf 'ops:bench pw' | base64)"
cpu_per() {  # cpu_per PID URL [wrk args...]: CPU ms per 1000 requests
    local pid=$1 url=$2; shift 2
    local before after out n
    before=$(cpu_ticks "$pid")
    out=$(wrk -t1 -c8 -d"${seconds}s" "$@" "$url")
    after=$(cpu_ticks "$pid")
    n=$(echo "$out" | awk '/requests in/ {print $1}')
    awk -v t=$((after - before)) -v n="$n" -v hz="$tck" 'BEGIN {printf "%.3f", t / hz * 1000 / n * 1000}'
}
cpu_users=$(cpu_per "$users_pid" "https://127.0.0.1:$users_port/api/health" -H "$auth")
cpu_tls=$(cpu_per "$tls_pid" "https://127.0.0.1:$tls_port/api/health")

printf '| figure | hostmon | peer | ratio | goal |\n|---|---|---|---|---|\n'
awk -v a="$ka_ours" -v b="$ka_nginx" 'BEGIN {printf "| keep-alive req/s over TLS | %.0f | nginx %.0f | %.2fx | >= 0.8x |\n", a, b, a/b}'
awk -v a="$new_ours" -v b="$new_nginx" 'BEGIN {printf "| new TLS connections/s | %.0f | nginx %.0f | %.2fx | >= 0.8x |\n", a, b, a/b}'
awk -v a="$cpu_users" -v b="$cpu_tls" 'BEGIN {printf "| CPU ms per 1000 keep-alive requests, with a user | %.1f | without users %.1f | %.2fx | <= 1.1x |\n", a, b, a/b}'
printf '| idle VmRSS, TLS and a user | %s KiB | | | <= 6144 KiB |\n' "$idle_users"
printf '| idle VmRSS, no web configuration | %s KiB | | | <= 4096 KiB |\n' "$idle_plain"
