#!/usr/bin/env bash
# Runs each fuzz target of a fuzz build for a bounded time, starting from the
# committed seeds and regression inputs. A crash copies its input into
# tests/fuzz/regressions/<target>/ (to be committed) and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-20}
status=0
for bin in "$build"/*_fuzz; do
  name=$(basename "$bin")
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name/"
  mkdir -p "$work" "$artifacts" "tests/fuzz/regressions/$name"
  if ! "$bin" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts" -print_final_stats=0 \
        "$work" "tests/fuzz/corpus/$name" "tests/fuzz/regressions/$name" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name failed; see $build/$name.log" >&2
    tail -n 30 "$build/$name.log" >&2
    cp "$artifacts"* "tests/fuzz/regressions/$name/" 2>/dev/null || true
    status=1
  else
    echo "fuzz: $name ok ($(grep -o 'Done [0-9]* runs' "$build/$name.log" || echo 'ran'))"
  fi
done
exit $status
