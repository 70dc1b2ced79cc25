#!/usr/bin/env bash
# build SRC BUILD CLANGXX: configure and build the harnesses, then write the seed corpus.
# run BUILD NAME SECONDS: run one harness for SECONDS over its corpus and its seeds.
set -euo pipefail
case "$1" in
build)
  src=$2 out=$3 cxx=$4
  gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  [ -f "$out/CMakeCache.txt" ] || cmake -S "$src" -B "$out" "${gen[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Few jobs: this runs beside the other tests, some of which keep time.
  cmake --build "$out" -j 2
  rm -rf "$out/seeds" && mkdir -p "$out/seeds"
  "$out/avi_seed_gen" "$out/seeds"
  ;;
run)
  out=$2 name=$3 secs=$4
  mkdir -p "$out/corpus/$name" "$out/artifacts"
  # A harness of the UI readers has its own few seeds beside its source (the written seeds are
  # recordings).
  seeds="$(dirname "$0")/harness/seeds/$name"
  [ -d "$seeds" ] || seeds="$out/seeds"
  exec "$out/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" "$out/corpus/$name" "$seeds"
  ;;
*)
  echo "usage: $0 build SRC BUILD CLANGXX | run BUILD NAME SECONDS" >&2
  exit 2
  ;;
esac
