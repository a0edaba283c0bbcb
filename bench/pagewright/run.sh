#!/usr/bin/env bash
# Times `velkor pagewright` on generated 1 MB and 20 MB Notion-like pages
# against Python-Markdown and the bare cmark-gfm; see bench.py.
# Needs the Debian packages cmark-gfm and python3-markdown (setup.sh).
#
# Usage: bench/pagewright/run.sh [ROUNDS]
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../run_bench.sh" "$here/bench.py" "${1:-8}"
