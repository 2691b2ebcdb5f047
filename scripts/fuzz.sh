#!/usr/bin/env bash
# Builds the fuzz targets with clang (the `fuzz` preset) and runs each for a bounded time on a
# copy of its seed corpus. Exits non-zero when any target finds a crash, a leak, a hang or
# undefined behaviour; what it found stays in build/fuzz/findings/<target>/.
#
#   scripts/fuzz.sh              every target for FUZZ_SECONDS (default 60) each
#   scripts/fuzz.sh dd settings  only these
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
seconds="${FUZZ_SECONDS:-60}"

scripts/install-deps
scripts/install-deps scripts/fuzz/packages.txt
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz
cmake --build build/fuzz -j "$(nproc)"

if [ $# -gt 0 ]; then targets=("$@"); else
  targets=()
  for dir in fuzz/*/; do targets+=("$(basename "$dir")"); done
fi

failed=()
for name in "${targets[@]}"; do
  exe="build/fuzz/fuzz/fuzz_$name"
  if [ ! -x "$exe" ]; then echo "fuzz: no target $name (no fuzz/$name/*Fuzz.cpp)"; failed+=("$name"); continue; fi
  corpus="build/fuzz/corpus/$name"
  findings="build/fuzz/findings/$name"
  mkdir -p "$corpus" "$findings"
  [ -d "fuzz/$name/corpus" ] && cp -n fuzz/"$name"/corpus/* "$corpus"/ 2>/dev/null || true
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$findings/")
  for dict in fuzz/"$name"/*.dict; do [ -f "$dict" ] && options+=(-dict="$dict"); done
  echo "== fuzz_$name for ${seconds} s"
  if ! "$exe" "${options[@]}" "$corpus" > "build/fuzz/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 40 "build/fuzz/$name.log"
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "build/fuzz/$name.log" | tail -n 2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings or failures in: ${failed[*]} (see build/fuzz/findings/ and build/fuzz/*.log)"
  exit 1
fi
echo "fuzz: no findings in ${targets[*]}"
