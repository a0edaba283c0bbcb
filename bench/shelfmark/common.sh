# Shared by the shelfmark benches (sourced): a Release build of velkor
# without tests, a work folder removed on exit, and timing helpers.
# Sets: here, repo, work, velkor.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build-shelf-rel}

work=$(mktemp -d /tmp/shelfmark-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=OFF &&
       cmake --build "$build" --target velkor -j3; } >"$work/build.log" 2>&1; then
    cat "$work/build.log"; exit 1
fi
velkor="$build/app/velkor"

now() { date +%s.%N; }
calc() { /usr/bin/python3 -c "print($1)"; }
