#!/usr/bin/env bash
# Runs every fuzz target of the fuzz preset for a fixed time, side by side, each starting from its
# seed corpus in tests/fuzz/corpus/<target>/ (with the tokens of tests/fuzz/<target>.dict where
# there is one). New inputs go to a scratch corpus under build-fuzz/, never into the repository;
# each target's output goes to build-fuzz/<target>.log; an input that breaks a property or trips
# a sanitizer is kept in build-fuzz/findings/ and ends the run with a failure.
#   tests/fuzz/run.sh [seconds per target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${1:-25}"
shift || true
build=build-fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi

mkdir -p "$build/findings"
echo "fuzzing ${targets[*]} for ${seconds}s each, side by side"
declare -A jobs=()
for target in "${targets[@]}"; do
  scratch="$build/corpus/$target"
  mkdir -p "$scratch" "tests/fuzz/corpus/$target"
  dictionary=()
  [ -f "tests/fuzz/$target.dict" ] && dictionary=(-dict="tests/fuzz/$target.dict")
  "$build/${target}_fuzz" "${dictionary[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    "$scratch" "tests/fuzz/corpus/$target" >"$build/$target.log" 2>&1 &
  jobs[$target]=$!
done

failed=()
for target in "${targets[@]}"; do
  if wait "${jobs[$target]}"; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$build/$target.log" | tail -n 1 || true)"
  else
    failed+=("$target")
    echo "---- $target failed; the end of $build/$target.log:"
    tail -n 40 "$build/$target.log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets ran clean for ${seconds}s each"
