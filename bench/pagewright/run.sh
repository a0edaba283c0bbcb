#!/usr/bin/env bash
# Builds velkor (Release) and times `velkor pagewright` on generated 1 MB and
# 20 MB Notion-like pages against Python-Markdown and the bare cmark-gfm.
# Needs the Debian packages cmark-gfm and python3-markdown (setup.sh).
#
# Usage: bench/pagewright/run.sh [ROUNDS]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build-page-rel}

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target velkor -j3 >/dev/null

work=$(mktemp -d /tmp/pagewright-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/bench.py" "$build/app/velkor" "$work" "${1:-8}"
