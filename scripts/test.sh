#!/usr/bin/env bash
# Builds and runs every test: once optimised, once under AddressSanitizer and
# UndefinedBehaviorSanitizer; the model, sync engine and app tests also under
# ThreadSanitizer. The optimised build also compiles the benchmarks,
# so that they keep building; they are run from the "bench" preset
# (docs/performance.md). The sources must be formatted by clang-format first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-format.sh
for preset in release sanitize tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
