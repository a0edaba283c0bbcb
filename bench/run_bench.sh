#!/usr/bin/env bash
# Shared by every bench: builds velkor (Release, without tests) and runs the
# given bench.py with the binary, a work folder removed on exit and the number
# of rounds.
#
# Usage: bench/run_bench.sh BENCH_PY [ROUNDS]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench-rel}

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target velkor -j3 >/dev/null

work=$(mktemp -d /tmp/velkor-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$1" "$build/app/velkor" "$work" "${2:-5}"
