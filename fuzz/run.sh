#!/usr/bin/env bash
# Runs fuzz targets side by side, each over its seed corpus (fuzz/corpus/T)
# and a working corpus that keeps what it finds (BUILD/run/T/corpus).
#   fuzz/run.sh BUILD SECONDS WORKERS TARGET...
# WORKERS processes share each target's working corpus. With FRESH=1 the
# working corpus starts empty. Findings land in BUILD/run/T/artifacts; the
# exit status is 1 when any target has one.
set -uo pipefail
build=$(realpath "$1")
secs=$2
workers=$3
shift 3
src=$(cd "$(dirname "$0")" && pwd)

for t in "$@"; do
  work=$build/run/$t
  [ "${FRESH:-0}" = 1 ] && rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  rm -f "$work"/fuzz-*.log "$work/log" "$work/status"
  args=(-max_total_time="$secs" -timeout=20 -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1
        -artifact_prefix="$work/artifacts/")
  [ -f "$src/$t.dict" ] && args+=(-dict="$src/$t.dict")
  [ "$workers" -gt 1 ] && args+=(-jobs="$workers" -workers="$workers")
  (cd "$work" && "$build/${t}_fuzzer" "${args[@]}" "$work/corpus" "$src/corpus/$t" >"$work/log" 2>&1
   echo $? >"$work/status") &
done
wait

status=0
for t in "$@"; do
  work=$build/run/$t
  logs=("$work/log")
  [ "$workers" -gt 1 ] && logs=("$work"/fuzz-*.log)
  execs=0
  for l in "${logs[@]}"; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$l" | tail -1)
    execs=$((execs + ${n:-0}))
  done
  last=$(grep -h -E '^#[0-9]+' "${logs[@]}" | grep -o 'cov: [0-9]* ft: [0-9]*' | sort -t' ' -k2,2n | tail -1)
  found=$(find "$work/artifacts" -type f | wc -l)
  echo "$t: $execs executions, ${last:-no coverage line}, corpus $(find "$work/corpus" -type f | wc -l) files, $found findings"
  rc=$(cat "$work/status" 2>/dev/null || echo missing)
  if [ "$rc" != 0 ] && [ "$found" -eq 0 ]; then
    status=1
    echo "  the fuzzer ended with status $rc:"
    tail -20 "$work/log"
  fi
  if [ "$found" -gt 0 ]; then
    status=1
    find "$work/artifacts" -type f | sed 's/^/  finding: /'
    grep -h -A 30 -E 'ERROR|fuzz check failed|tree check|ended the process' "${logs[@]}" | head -60
  fi
done
exit $status
