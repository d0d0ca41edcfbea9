#!/usr/bin/env bash
# Runs every fuzz target of a build (cmake -DORVANE_FUZZ=ON, target
# orvane_fuzzers): first the saved crashing inputs of fuzz/regressions/<target>/,
# once each, then a fuzzing run of the given seconds, all targets at once.
# A crash leaves its input in the output folder; copy it into
# fuzz/regressions/<target>/ once it is fixed, so that every run replays it.
#   usage: fuzz/run.sh <build-dir> <seconds> [output-dir]
set -euo pipefail
fuzz_dir="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$fuzz_dir")"
build_dir="$(cd "$1" && pwd)"
seconds="$2"
out="${3:-$(mktemp -d -t orvane-fuzz.XXXXXX)}"
mkdir -p "$out"

# Seeds beyond fuzz/seeds/<target>/: the scenario files the tests and the demo use.
extra_seeds() {
  case "$1" in
    scenario_fuzzer) ls "$root"/bindings/node/test/scenarios/*.json "$root"/demo/scenario.json ;;
  esac
}

run_target() {
  local target="$1" binary="$build_dir/fuzz/$1"
  local corpus="$out/$target.corpus" log="$out/$target.log"
  local regressions="$fuzz_dir/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$binary" "$regressions"/* > "$out/$target.regressions.log" 2>&1; then
      echo "$target: a saved regression input fails again:"
      tail -n 30 "$out/$target.regressions.log"
      return 1
    fi
  fi
  mkdir -p "$corpus"
  if [ -d "$fuzz_dir/seeds/$target" ]; then cp "$fuzz_dir/seeds/$target"/* "$corpus"/; fi
  for seed in $(extra_seeds "$target"); do cp "$seed" "$corpus"/; done
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
                 -artifact_prefix="$out/$target-" -print_final_stats=1)
  local dict="$fuzz_dir/${target%_fuzzer}.dict"
  [ -f "$dict" ] && options+=(-dict="$dict")
  if ! "$binary" "${options[@]}" "$corpus" > "$log" 2>&1; then
    echo "$target: failed; input kept as $(ls "$out/$target"-* 2>/dev/null | tr '\n' ' ')"
    grep -v '^#' "$log" | tail -n 40
    return 1
  fi
  echo "$target: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*') inputs in ${seconds} s, no failure"
}

pids=()
for binary in "$build_dir"/fuzz/*_fuzzer; do
  run_target "$(basename "$binary")" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit "$status"
