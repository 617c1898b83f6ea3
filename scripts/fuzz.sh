#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 15) on a
# scratch copy of its checked-in seed corpus. A crash fails the run and
# leaves the crashing input in build-fuzz/crashes/.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
scripts/deps.sh build fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHOSTMON_FUZZ=ON -DHOSTMON_TESTS=OFF -DHOSTMON_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_http_path fuzz_json_string fuzz_kernel_files fuzz_tool_output fuzz_textfile fuzz_credentials
mkdir -p build-fuzz/crashes
status=0
for target in fuzz_http_path fuzz_json_string fuzz_kernel_files fuzz_tool_output fuzz_textfile fuzz_credentials; do
    scratch=$(mktemp -d)
    cp -r "fuzz/corpus/$target/." "$scratch/"
    log=$(mktemp)
    if ./build-fuzz/fuzz/$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/$target- "$scratch" >"$log" 2>&1; then
        runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
        echo "$target: ok, $runs executions in ${seconds}s"
    else
        echo "$target: FAILED"
        tail -n 40 "$log"
        status=1
    fi
    rm -rf "$scratch" "$log"
done
exit $status
