#!/usr/bin/env bash
# Builds the Debian package from the release build: build/hostmon_<version>_<arch>.deb.
# Install it with: apt install ./build/hostmon_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build package
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target hostmon hostmon_docs
(cd build && cpack -G DEB)
ls build/hostmon_*.deb
