#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build for SECONDS each, under ASan
# and UBSan, from its seeds: the starter content's files the harness names
# in fuzz/CMakeLists.txt and what kr_fuzz_seeds writes. Each harness keeps
# its corpus in BUILD/fuzz-corpus/<name>, so later runs go on from there.
# Prints one line per harness (executions, corpus size) and exits non-zero
# when any harness found a crash, a leak, a timeout or ran out of memory;
# the input that did it is kept as BUILD/fuzz-crashes/<name>/<kind>-<hash>.
#
#   fuzz/run.sh BUILD SECONDS [NAME...]
set -uo pipefail
build=${1:?usage: fuzz/run.sh BUILD SECONDS [NAME...]}
seconds=${2:?usage: fuzz/run.sh BUILD SECONDS [NAME...]}
shift 2
list="$build/fuzzers/harnesses.txt"
[ -f "$list" ] || { echo "no fuzz build in $build (configure with KR_FUZZ=ON)" >&2; exit 1; }
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$here/tools/lsan.supp

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/fuzzers/kr_fuzz_seeds" "$seeds" "$build" || { echo "kr_fuzz_seeds failed" >&2; exit 1; }

failed=0
while read -r name globs; do
    [ -n "$name" ] || continue
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then
        continue
    fi
    exe="$build/fuzzers/fuzz_$name"
    [ -x "$exe" ] || { echo "$name: not built" >&2; failed=1; continue; }
    corpus="$build/fuzz-corpus/$name"
    crashes="$build/fuzz-crashes/$name"
    start="$build/fuzz-seeds/$name"
    mkdir -p "$corpus" "$crashes" "$start"
    for g in $globs; do
        for f in "$build"/$g; do
            [ -f "$f" ] && cp "$f" "$start/$(echo "${f#$build/}" | tr / _)"
        done
    done
    log="$build/fuzz-logs/$name.log"
    mkdir -p "$(dirname "$log")"
    # The corpus first: new inputs are written there, seeds only read.
    "$exe" "$corpus" "$start" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
        -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1
    rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    units=$(ls "$corpus" | wc -l)
    if [ $rc -ne 0 ]; then
        failed=1
        echo "$name: FAILED after ${execs:-?} executions (see $log)"
        grep -m3 -E '^==[0-9]+==ERROR|runtime error|SUMMARY' "$log" | sed 's/^/    /'
    else
        echo "$name: ${execs:-?} executions in ${seconds}s, corpus $units"
    fi
done <"$list"
exit $failed
