#!/usr/bin/env bash
# Rewrites the golden answers of the fixture hosts (tests/fixtures/*/expected,
# and the broken-source answers in tests/fixtures/workstation/degraded)
# from the current build, then shows what changed. Review the diff: a
# changed golden file is a changed answer, and the routes' answers are
# meant to stay byte for byte what they are.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target hostmon_tests
HOSTMON_UPDATE_GOLDEN=1 ./build/tests/hostmon_tests --gtest_filter='Fixtures/Golden.*:Degraded.TheBody*' >/dev/null
git status --short tests/fixtures
git diff --stat tests/fixtures
