#!/usr/bin/env bash
# Resident memory given back after bursts: for each burst, a fresh service
# on 127.0.0.1 (idle after one request), the burst, then VmRSS 30 s later.
#   2000 concurrent /api/metrics/system, 1000 concurrent /api/metrics/cpu,
#   2000 concurrent /api/health, 5000 connections opened and dropped.
# One burst at a time, each figure against the goal (within 2 MiB of the
# fresh idle figure); exits 1 when a goal is missed. The same bursts as the
# test suite's Memory.GivenBackAfterBursts, which runs them side by side
# against a looser bound. Only processes started here are stopped, by
# their pid.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHOSTMON_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target hostmon hostmon_burst >/dev/null
python3 tests/memory/burst_memory_test.py --one-at-a-time --bound 2048 build/hostmon build/bench/hostmon_burst
