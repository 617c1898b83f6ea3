#!/usr/bin/env bash
# What one open dashboard costs the host: the release build on 127.0.0.1,
# one headless Chromium tab on /dashboard for SECONDS (default 300), and the
# CPU time of the service plus every tool it ran (its own and its waited-for
# children's, from /proc/PID/stat), as a share of one core.
#
#   bench/dashboard_cost.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
scripts/deps.sh build browser
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target hostmon >/dev/null
port=${BENCH_PORT:-19394}
HOST=127.0.0.1 PORT=$port ./build/hostmon 2>/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.05; done
status=0
/usr/bin/python3 - "$pid" "$port" "$seconds" <<'PY' || status=$?
import os, sys, time
sys.path.insert(0, "tests/dashboard")
import dashboard_test as d
pid, port, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
tck = os.sysconf("SC_CLK_TCK")
def ticks():
    f = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return sum(int(x) for x in f[11:15])  # utime stime cutime cstime
b = d.browser("en-US")
try:
    b.get("http://127.0.0.1:%d/dashboard" % port)
    time.sleep(5)  # the first answers, before measuring
    t0, c0 = time.time(), ticks()
    time.sleep(seconds)
    t1, c1 = time.time(), ticks()
    polls = {c: b.find_element("id", c).get_attribute("data-polls") for c in
             ("card-cpu", "card-memory", "card-network", "card-system", "card-storage",
              "card-docker", "card-latency")}
finally:
    b.quit()
share = (c1 - c0) / tck / (t1 - t0) * 100
print("polls after %ds: %s" % (seconds, polls))
print("service + tools: %.2f s CPU in %.0f s = %.2f %% of one core (goal <= 2 %%): %s"
      % ((c1 - c0) / tck, t1 - t0, share, "ok" if share <= 2 else "MISS"))
sys.exit(0 if share <= 2 else 1)
PY
exit $status
