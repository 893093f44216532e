#!/usr/bin/env bash
# Builds and runs every test under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the model, sync engine and app tests again under ThreadSanitizer. The
# sanitizer build also compiles the benchmarks, so that they keep building; they
# are run from the "bench" preset (docs/performance.md). The sources must be
# formatted by clang-format first.
#
# Two builds rather than three, unity builds (up to 32 files compiled as one) with
# line tables only for the sanitizers' reports (presets "ci-sanitize" and
# "ci-tsan"), so that the run fits a two-core machine: the figures are in
# docs/performance.md. Each step prints its wall and CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."

times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT

# Sets children_cpu to the CPU seconds (user and system) of the finished child
# processes so far. `times` must run in this shell: a subshell counts only its own.
children_cpu=0
read_children_cpu() {
  times >"$times_file"
  children_cpu=$(tail -n 1 "$times_file" | awk '{
    total = 0
    for (i = 1; i <= 2; ++i) { split($i, t, "m"); total += t[1] * 60 + t[2] }
    printf "%d", total
  }')
}

step() {
  local name=$1 start=$SECONDS before
  shift
  read_children_cpu
  before=$children_cpu
  "$@"
  read_children_cpu
  echo "test.sh: $name took $((SECONDS - start)) s, $((children_cpu - before)) s of CPU"
}

step format scripts/check-format.sh
for preset in ci-sanitize ci-tsan; do
  cmake --preset "$preset" >/dev/null
  step "$preset build" cmake --build --preset "$preset"
  step "$preset tests" ctest --preset "$preset"
done
