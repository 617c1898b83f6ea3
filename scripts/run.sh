#!/usr/bin/env bash
# Builds the service (release) and runs it in the foreground.
# HOST, PORT and WEB_CONFIG come from the environment (defaults 0.0.0.0, 9292
# and none); the access module is built beside the binary for WEB_CONFIG.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target hostmon hostmon_access -j"$(nproc)"
exec ./build/hostmon
