#!/usr/bin/env bash
# Packs the newest of 2,000 documents in 5 versions each (about 500 MB) with
# `velkor shelfmark` and, in the same run, with `zip -6 -j` of the same newest
# files; prints the wall-time ratio. velkor compresses on up to four worker
# threads, zip on one. Target: at most 1.1.
#
# Usage: bench/shelfmark/run.sh [DOCS] [VERSIONS] [SIZE] [ROUNDS]
set -euo pipefail

docs=${1:-2000}
versions=${2:-5}
size=${3:-50000}
rounds=${4:-5}
. "$(dirname "$0")/common.sh"

/usr/bin/python3 "$here/make_fixture.py" "$work/docs" "$docs" "$versions" "$size"
mapfile -t newest < "$work/docs.newest"
echo "fixture: $(ls "$work/docs" | wc -l) files, $(du -sm "$work/docs" | cut -f1) MB; packing ${#newest[@]} newest"

cat "$work/docs"/* > /dev/null  # both runs start from a warm cache

best_tool=""; best_ref=""; ratios=()
for ((i = 1; i <= rounds; i++)); do
    rm -f "$work/docs/package.zip" "$work/docs/index.html" "$work/ref.zip"
    t0=$(now)
    (cd "$work/docs" && "$velkor" shelfmark >/dev/null 2>&1 </dev/null)
    t1=$(now)
    (cd "$work/docs" && zip -q -6 -j "$work/ref.zip" "${newest[@]}")
    t2=$(now)
    tool=$(calc "$t1 - $t0"); ref=$(calc "$t2 - $t1")
    printf 'round %d: velkor shelfmark %.3f s, zip -6 -j %.3f s\n' "$i" "$tool" "$ref"
    best_tool=$(calc "min(${best_tool:-$tool}, $tool)")
    best_ref=$(calc "min(${best_ref:-$ref}, $ref)")
    ratios+=("$(calc "$tool / $ref")")
done

entries=$(/usr/bin/python3 -c "import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))" "$work/docs/package.zip")
printf 'entries: velkor %s, zip %s\n' "$entries" "$(unzip -Z1 "$work/ref.zip" | wc -l)"
printf 'sizes: velkor %s bytes, zip %s bytes\n' "$(stat -c %s "$work/docs/package.zip")" "$(stat -c %s "$work/ref.zip")"
printf 'ratio, best times of %d rounds: %.3f; median of the rounds: %.3f  (target <= 1.1)\n' "$rounds" \
    "$(calc "$best_tool / $best_ref")" "$(calc "sorted([$(IFS=,; echo "${ratios[*]}")])[$((rounds / 2))]")"
