#!/usr/bin/env bash
# `velkor chartsmith` on a 2 MB answer of nested wrappers against a 2 MB plain
# answer; see bench.py.
#
# Usage: bench/chartsmith/run.sh [ROUNDS]
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../run_bench.sh" "$here/bench.py" "$@"
