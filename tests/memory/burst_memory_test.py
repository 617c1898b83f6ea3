#!/usr/bin/env python3
"""Memory given back after bursts.

Each burst against a fresh service of its own (all four side by side, each
on its own port on 127.0.0.1): 2000 concurrent /api/metrics/system, 1000
concurrent /api/metrics/cpu, 2000 concurrent /api/health, 5000 connections
opened and dropped without a request. 30 s after its burst, each service's
resident memory must be within 4 MiB of what it was idle before it (the
goal is 2 MiB; bench/burst_memory.sh measures it alone on a quiet machine,
this bound leaves room for a loaded one).

  burst_memory_test.py [--one-at-a-time] [--bound KIB] HOSTMON HOSTMON_BURST

bench/burst_memory.sh runs the bursts one at a time against the goal
(--one-at-a-time --bound 2048).
"""
import argparse
import resource
import socket
import subprocess
import sys
import threading
import time
import urllib.request

BOUND_KIB = 4096
SETTLE_S = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def wait_ready(port):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/health", timeout=1) as r:
                if r.status == 200:
                    return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"the service on {port} did not answer")


def idle_connections(port, n):
    socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(n)]
    time.sleep(1)
    for s in socks:
        s.close()


def run(hostmon, burst_tool, name, burst, results):
    port = free_port()
    proc = subprocess.Popen([hostmon, f"--web.listen-address=127.0.0.1:{port}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_ready(port)
        time.sleep(1)
        fresh = rss_kib(proc.pid)
        burst(port)
        time.sleep(SETTLE_S)
        after = rss_kib(proc.pid)
        results[name] = (fresh, after, proc.poll())
    except Exception as e:  # reported as the burst's failure
        results[name] = e
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--one-at-a-time", action="store_true")
    parser.add_argument("--bound", type=int, default=BOUND_KIB)
    parser.add_argument("hostmon")
    parser.add_argument("burst_tool")
    args = parser.parse_args()
    hostmon, burst_tool, bound, one_at_a_time = args.hostmon, args.burst_tool, args.bound, args.one_at_a_time
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    def requests(path, n):
        def go(port):
            out = subprocess.run([burst_tool, str(port), path, str(n)], capture_output=True,
                                 text=True, timeout=120, check=True).stdout.split()
            if out[0] != out[1]:
                raise RuntimeError(f"{out[1]} of {out[0]} answered 200")
        return go

    bursts = {
        "2000 x /api/metrics/system": requests("/api/metrics/system", 2000),
        "1000 x /api/metrics/cpu": requests("/api/metrics/cpu", 1000),
        "2000 x /api/health": requests("/api/health", 2000),
        "5000 idle connections": lambda port: idle_connections(port, 5000),
    }
    results = {}
    threads = [threading.Thread(target=run, args=(hostmon, burst_tool, name, burst, results))
               for name, burst in bursts.items()]
    for t in threads:
        t.start()
        if one_at_a_time:
            t.join()
    for t in threads:
        t.join()
    failed = 0
    for name in bursts:
        r = results.get(name)
        if isinstance(r, Exception) or r is None:
            print(f"FAIL {name}: {r}")
            failed += 1
            continue
        fresh, after, exited = r
        grown = after - fresh
        ok = grown <= bound and exited is None
        failed += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {name}: {fresh} KiB idle, {after} KiB {SETTLE_S} s after"
              f" (+{grown} KiB, bound {bound})" + ("" if exited is None else f", exited {exited}"))
    print(f"{len(bursts) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
