#!/usr/bin/env bash
# velkor's diff display (a tomewright refactor of a 10,000- and a 100,000-line
# manual) against `git diff --no-index` on the same pair; see bench.py.
#
# Usage: bench/diff/run.sh [ROUNDS]
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../run_bench.sh" "$here/bench.py" "$@"
