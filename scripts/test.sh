#!/usr/bin/env bash
# Builds and runs every test: once optimised, once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in release sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
# The benchmarks are only built here, so that they keep compiling; running them
# is a separate step (docs/performance.md).
cmake --preset bench >/dev/null
cmake --build --preset bench
