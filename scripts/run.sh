#!/usr/bin/env bash
# Builds the service (release) and runs it in the foreground.
# HOST and PORT come from the environment (defaults 0.0.0.0 and 9292).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target hostmon -j"$(nproc)"
exec ./build/hostmon
