#!/usr/bin/env bash
# Times `velkor shelfmark -c config.yaml` on a list of LARGE documents and, in
# the same run, on a list of SMALL documents (the reference); prints the
# wall-time ratio of the best rounds. Each run matches every entry to its
# newest file, drops the missing ones, packs the newest files, writes the
# list back and writes index.html. The run must grow linearly with the list:
# target at most 25 for 50,000 against 2,000 entries.
#
# Usage: bench/shelfmark/list_size.sh [SMALL] [LARGE] [ROUNDS]
set -euo pipefail

small=${1:-2000}
large=${2:-50000}
rounds=${3:-5}
. "$(dirname "$0")/common.sh"

# One run on a fresh copy of the list; prints its wall time.
run_once() {
    local dir=$1
    cp "$dir.yaml" "$dir/config.yaml"
    rm -f "$dir/package.zip" "$dir/index.html"
    local t0 t1
    t0=$(now)
    if ! (cd "$dir" && "$velkor" shelfmark -c config.yaml >"$work/out.log" 2>"$work/err.log" </dev/null); then
        echo "velkor shelfmark failed in $dir:" >&2; tail -5 "$work/err.log" >&2; exit 1
    fi
    t1=$(now)
    calc "$t1 - $t0"
}

for n in "$small" "$large"; do /usr/bin/python3 "$here/make_list_fixture.py" "$work/list$n" "$n"; done

# The short run takes a few hundredths of a second, where the shared machine's
# noise weighs most: it runs three times a round.
best_small=""; best_large=""
for ((i = 1; i <= rounds; i++)); do
    ts=$(calc "min($(run_once "$work/list$small"), $(run_once "$work/list$small"), $(run_once "$work/list$small"))")
    tl=$(run_once "$work/list$large")
    printf 'round %d: %d entries %.3f s, %d entries %.3f s\n' "$i" "$small" "$ts" "$large" "$tl"
    best_small=$(calc "min(${best_small:-$ts}, $ts)")
    best_large=$(calc "min(${best_large:-$tl}, $tl)")
done

cards=$(grep -c 'class="card"' "$work/list$large/index.html")
entries=$(/usr/bin/python3 -c "import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))" \
    "$work/list$large/package.zip")
printf '%d entries: %s cards, %s files packed\n' "$large" "$cards" "$entries"
printf 'ratio of the best times of %d rounds: %.2f (%.3f s against %.3f s; %.0f times the entries; target <= 25)\n' \
    "$rounds" "$(calc "$best_large / $best_small")" "$best_large" "$best_small" "$(calc "$large / $small")"
