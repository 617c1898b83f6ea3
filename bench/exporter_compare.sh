#!/usr/bin/env bash
# The service in the node exporter's place, measured beside the node
# exporter 1.5 in one run on this machine:
#   - idle resident memory after one request, without flags and with the
#     exporter's command line, and with those flags after 3000 scrapes;
#   - CPU per scrape, both on their defaults, 3 x 1000 gzip scrapes on one
#     keep-alive connection each (medians);
#   - CPU per scrape of a textfile directory of 100 files of 100 series
#     each, the textfile collector alone on both (medians of 3 x 300);
#   - CPU per scrape of a large host given as a tree: 1000 network
#     interfaces (/proc/net/dev and their sysfs directories) and 2000
#     mounts, the collectors whose cost grows with them (netdev, netclass,
#     filesystem) on both (medians of 3 x 50);
#   - CPU per scrape of a server given as a tree (tests/fixtures/server:
#     RAID arrays, ZFS pools, btrfs, XFS, bcache, NFS, NVMe, InfiniBand,
#     Fibre Channel, tapes, bonds, IPVS), its collectors alone on both
#     (medians of 3 x 300).
# Prints each figure with its goal and ratio; exits 1 when a goal is missed.
# Everything listens on 127.0.0.1 and is stopped by its pid at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh
scripts/deps.sh build bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target hostmon >/dev/null

scratch

start() {  # LOG ARGV...: starts, prints the pid
    local log=$1; shift
    "$@" 2>"$log" >/dev/null &
    echo $!
}
scrape_cpu() {  # URL PID N: CPU seconds per scrape over N gzip scrapes on one connection
    local before after
    before=$(cpu_ticks "$2")
    curl -s -H 'Accept-Encoding: gzip' "$1?n=[1-$3]" >/dev/null
    after=$(cpu_ticks "$2")
    awk -v d=$((after - before)) -v t="$tck" -v n="$3" 'BEGIN {printf "%.6f\n", (d / t) / n}'
}

# The exporter's command line as a Debian host runs it, beside no flags.
exporter_flags=(--collector.textfile.directory=/var/lib/prometheus/node-exporter
                --path.procfs=/proc --path.sysfs=/sys --path.rootfs=/
                "--collector.filesystem.mount-points-exclude=^/(dev|proc|run|sys|mnt|media|var/lib/docker/.+)($|/)")
p1=$(port); hm_plain=$(start "$work/plain.log" env HOST=127.0.0.1 PORT=$p1 ./build/hostmon); pids+=("$hm_plain")
p2=$(port); hm_flags=$(start "$work/flags.log" ./build/hostmon --web.listen-address=127.0.0.1:$p2 "${exporter_flags[@]}"); pids+=("$hm_flags")
p3=$(port); ne=$(start "$work/ne.log" /usr/bin/prometheus-node-exporter --web.listen-address=127.0.0.1:$p3); pids+=("$ne")

# 100 files of 100 series, as cron jobs leave them.
mkdir "$work/tf"
for f in $(seq 100); do
    {
        echo "# HELP job_${f}_value A figure of job $f."
        echo "# TYPE job_${f}_value gauge"
        for s in $(seq 100); do echo "job_${f}_value{instance=\"i$s\",kind=\"k$((s % 7))\"} $((f * s))"; done
    } > "$work/tf/job$f.prom"
done
tf_flags=(--collector.disable-defaults --collector.textfile --collector.textfile.directory="$work/tf")
p4=$(port); hm_tf=$(start "$work/hm_tf.log" ./build/hostmon --web.listen-address=127.0.0.1:$p4 "${tf_flags[@]}"); pids+=("$hm_tf")
p5=$(port); ne_tf=$(start "$work/ne_tf.log" /usr/bin/prometheus-node-exporter --web.listen-address=127.0.0.1:$p5 "${tf_flags[@]}"); pids+=("$ne_tf")

# A large host as a tree: 1000 interfaces with the attributes a real NIC
# has in sysfs, 2000 mounted volumes.
big=$work/big
mkdir -p "$big/proc/1" "$big/proc/net" "$big/sys/class/net"
{
    echo "Inter-|   Receive                                                |  Transmit"
    echo " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed"
    for i in $(seq 0 999); do
        echo "  eth$i: $((i * 1000 + 17)) $((i + 9)) 0 0 0 0 0 0 $((i * 700 + 3)) $((i + 4)) 0 0 0 0 0 0"
    done
} > "$big/proc/net/dev"
template=tests/fixtures/laptop/root/sys/class/net/eth0
for i in $(seq 0 999); do
    cp -r "$template" "$big/sys/class/net/eth$i"
    echo "$((i + 2))" > "$big/sys/class/net/eth$i/ifindex"
done
for i in $(seq 0 1999); do
    echo "/dev/vd$i /srv/vol$i ext4 rw,relatime 0 0"
    mkdir -p "$big/srv/vol$i"
done > "$big/proc/1/mounts"
big_flags=(--collector.disable-defaults --collector.netdev --collector.netclass --collector.filesystem
           --no-collector.netdev.netlink --path.procfs="$big/proc" --path.sysfs="$big/sys"
           --path.rootfs="$big")
p6=$(port); hm_big=$(start "$work/hm_big.log" ./build/hostmon --web.listen-address=127.0.0.1:$p6 "${big_flags[@]}"); pids+=("$hm_big")
p7=$(port); ne_big=$(start "$work/ne_big.log" /usr/bin/prometheus-node-exporter --web.listen-address=127.0.0.1:$p7 "${big_flags[@]}"); pids+=("$ne_big")

server=tests/fixtures/server/root
server_flags=(--collector.disable-defaults --collector.mdadm --collector.zfs --collector.btrfs --collector.xfs
              --collector.bcache --collector.nfs --collector.nfsd --collector.nvme --collector.infiniband
              --collector.fibrechannel --collector.tapestats --collector.bonding --collector.ipvs
              --path.procfs="$server/proc" --path.sysfs="$server/sys" --path.rootfs="$server")
p8=$(port); hm_srv=$(start "$work/hm_srv.log" ./build/hostmon --web.listen-address=127.0.0.1:$p8 "${server_flags[@]}"); pids+=("$hm_srv")
p9=$(port); ne_srv=$(start "$work/ne_srv.log" /usr/bin/prometheus-node-exporter --web.listen-address=127.0.0.1:$p9 "${server_flags[@]}"); pids+=("$ne_srv")

wait_up "http://127.0.0.1:$p1/api/health"
wait_up "http://127.0.0.1:$p8/api/health"
wait_up "http://127.0.0.1:$p9/metrics"
wait_up "http://127.0.0.1:$p2/api/health"
wait_up "http://127.0.0.1:$p3/metrics"
wait_up "http://127.0.0.1:$p4/api/health"
wait_up "http://127.0.0.1:$p5/metrics"
wait_up "http://127.0.0.1:$p6/api/health"
wait_up "http://127.0.0.1:$p7/metrics"
sleep 1
idle_plain=$(rss_kib "$hm_plain")
idle_flags=$(rss_kib "$hm_flags")

declare -a hm_cpu ne_cpu hm_tf_cpu ne_tf_cpu hm_big_cpu ne_big_cpu hm_srv_cpu ne_srv_cpu
for round in 1 2 3; do
    echo "round $round" >&2
    hm_cpu+=("$(scrape_cpu "http://127.0.0.1:$p2/metrics" "$hm_flags" 1000)")
    ne_cpu+=("$(scrape_cpu "http://127.0.0.1:$p3/metrics" "$ne" 1000)")
    hm_tf_cpu+=("$(scrape_cpu "http://127.0.0.1:$p4/metrics" "$hm_tf" 300)")
    ne_tf_cpu+=("$(scrape_cpu "http://127.0.0.1:$p5/metrics" "$ne_tf" 300)")
    hm_big_cpu+=("$(scrape_cpu "http://127.0.0.1:$p6/metrics" "$hm_big" 50)")
    ne_big_cpu+=("$(scrape_cpu "http://127.0.0.1:$p7/metrics" "$ne_big" 50)")
    hm_srv_cpu+=("$(scrape_cpu "http://127.0.0.1:$p8/metrics" "$hm_srv" 300)")
    ne_srv_cpu+=("$(scrape_cpu "http://127.0.0.1:$p9/metrics" "$ne_srv" 300)")
done
# After 3000 default scrapes (the rounds above).
scraped_flags=$(rss_kib "$hm_flags")
m_hm_srv=$(printf '%s\n' "${hm_srv_cpu[@]}" | median)
m_ne_srv=$(printf '%s\n' "${ne_srv_cpu[@]}" | median)
series_hm_srv=$(curl -s "http://127.0.0.1:$p8/metrics" | grep -c '^node_')
series_ne_srv=$(curl -s "http://127.0.0.1:$p9/metrics" | grep -c '^node_')
m_hm_big=$(printf '%s\n' "${hm_big_cpu[@]}" | median)
m_ne_big=$(printf '%s\n' "${ne_big_cpu[@]}" | median)
series_hm_big=$(curl -s "http://127.0.0.1:$p6/metrics" | grep -c '^node_\(network\|filesystem\)_')
series_ne_big=$(curl -s "http://127.0.0.1:$p7/metrics" | grep -c '^node_\(network\|filesystem\)_')
m_hm=$(printf '%s\n' "${hm_cpu[@]}" | median)
m_ne=$(printf '%s\n' "${ne_cpu[@]}" | median)
m_hm_tf=$(printf '%s\n' "${hm_tf_cpu[@]}" | median)
m_ne_tf=$(printf '%s\n' "${ne_tf_cpu[@]}" | median)
series_hm=$(curl -s "http://127.0.0.1:$p2/metrics" | grep -vc '^#')
series_ne=$(curl -s "http://127.0.0.1:$p3/metrics" | grep -vc '^#')

fail=0
row() {  # figure value goal ratio pass
    printf '| %-58s | %-12s | %-22s | %-6s | %-4s |\n' "$1" "$2" "$3" "$4" "$5"
    [ "$5" = ok ] || fail=1
}
verdict() { awk "BEGIN {print ($1) ? \"ok\" : \"MISS\"}"; }
echo
echo "rounds, CPU ms per scrape (hostmon / node exporter; textfiles; large host):"
for i in 0 1 2; do
    awk -v a="${hm_cpu[$i]}" -v b="${ne_cpu[$i]}" -v c="${hm_tf_cpu[$i]}" -v d="${ne_tf_cpu[$i]}" \
        -v e="${hm_big_cpu[$i]}" -v f="${ne_big_cpu[$i]}" \
        'BEGIN {printf "  %.3f / %.3f; %.3f / %.3f; %.3f / %.3f\n", a * 1000, b * 1000, c * 1000, d * 1000, e * 1000, f * 1000}'
done
echo
printf '| %-58s | %-12s | %-22s | %-6s | %-4s |\n' figure value goal ratio pass
row "idle resident memory, no flags" "${idle_plain} KiB" "<= 4096 KiB" "$(awk -v a="$idle_plain" 'BEGIN {printf "%.2f", a / 4096}')" "$(verdict "$idle_plain <= 4096")"
row "idle resident memory, the exporter's flags" "${idle_flags} KiB" "<= 4096 KiB" "$(awk -v a="$idle_flags" 'BEGIN {printf "%.2f", a / 4096}')" "$(verdict "$idle_flags <= 4096")"
row "resident memory after 3000 scrapes, the exporter's flags" "${scraped_flags} KiB" "<= 6144 KiB" "$(awk -v a="$scraped_flags" 'BEGIN {printf "%.2f", a / 6144}')" "$(verdict "$scraped_flags <= 6144")"
ratio=$(awk -v a="$m_hm" -v b="$m_ne" 'BEGIN {printf "%.2f", a / b}')
row "CPU per scrape, defaults ($series_hm vs $series_ne series; ne $(awk -v b="$m_ne" 'BEGIN {printf "%.2f ms", b * 1000}'))" \
    "$(awk -v a="$m_hm" 'BEGIN {printf "%.3f ms", a * 1000}')" "<= 0.25x the exporter's" "${ratio}x" "$(verdict "$ratio <= 0.25")"
ratio=$(awk -v a="$m_hm_tf" -v b="$m_ne_tf" 'BEGIN {printf "%.2f", a / b}')
row "CPU per scrape, 100 textfiles x 100 series (ne $(awk -v b="$m_ne_tf" 'BEGIN {printf "%.2f ms", b * 1000}'))" \
    "$(awk -v a="$m_hm_tf" 'BEGIN {printf "%.3f ms", a * 1000}')" "<= 0.3x the exporter's" "${ratio}x" "$(verdict "$ratio <= 0.3")"
ratio=$(awk -v a="$m_hm_big" -v b="$m_ne_big" 'BEGIN {printf "%.2f", a / b}')
row "CPU per scrape, 1000 interfaces, 2000 mounts ($series_hm_big vs $series_ne_big series; ne $(awk -v b="$m_ne_big" 'BEGIN {printf "%.1f ms", b * 1000}'))" \
    "$(awk -v a="$m_hm_big" 'BEGIN {printf "%.2f ms", a * 1000}')" "<= 0.25x the exporter's" "${ratio}x" "$(verdict "$ratio <= 0.25")"
ratio=$(awk -v a="$m_hm_srv" -v b="$m_ne_srv" 'BEGIN {printf "%.2f", a / b}')
row "CPU per scrape, a server's storage and subsystems ($series_hm_srv vs $series_ne_srv series; ne $(awk -v b="$m_ne_srv" 'BEGIN {printf "%.2f ms", b * 1000}'))" \
    "$(awk -v a="$m_hm_srv" 'BEGIN {printf "%.3f ms", a * 1000}')" "<= 0.3x the exporter's" "${ratio}x" "$(verdict "$ratio <= 0.3")"
exit $fail
