#!/usr/bin/env bash
# Runs each fuzz target of a fuzz build for a bounded time, starting from the
# committed seeds and regression inputs, as many at once as there are cores
# (each fuzzer uses one). A crash copies its input into
# tests/fuzz/regressions/<target>/ (to be committed) and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-20}
jobs=${FUZZ_JOBS:-$(nproc)}

# One target; its verdict goes to $build/<name>.result, its log to $build/<name>.log.
run_one() {
  local bin=$1 name work artifacts
  name=$(basename "$bin")
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name/"
  mkdir -p "$work" "$artifacts" "tests/fuzz/regressions/$name"
  if "$bin" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts" -print_final_stats=0 \
        "$work" "tests/fuzz/corpus/$name" "tests/fuzz/regressions/$name" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name ok ($(grep -o 'Done [0-9]* runs' "$build/$name.log" || echo 'ran'))" >"$build/$name.result"
  else
    cp "$artifacts"* "tests/fuzz/regressions/$name/" 2>/dev/null || true
    echo "failed" >"$build/$name.result"
  fi
}

bins=("$build"/*_fuzz)
rm -f "$build"/*_fuzz.result
for bin in "${bins[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_one "$bin" &
done
wait

status=0
for bin in "${bins[@]}"; do
  name=$(basename "$bin")
  if [[ "$(cat "$build/$name.result" 2>/dev/null)" == "failed" || ! -f "$build/$name.result" ]]; then
    echo "fuzz: $name failed; see $build/$name.log" >&2
    tail -n 30 "$build/$name.log" >&2 || true
    status=1
  else
    cat "$build/$name.result"
  fi
  rm -f "$build/$name.result"
done
exit $status
