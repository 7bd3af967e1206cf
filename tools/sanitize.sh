#!/usr/bin/env bash
# The engine and processor tests under AddressSanitizer with UndefinedBehaviorSanitizer
# (tree build-asan), and the threading tests under ThreadSanitizer (tree build-tsan). Each tree
# builds only the test programs it runs; ccache is used when present. Any report fails the run.
#   tools/sanitize.sh          both
#   tools/sanitize.sh address  one of them (or: thread)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Paths inside the tree count as relative for ccache, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR="$root"
which=${1:-all}
# Objects with debug information are cached per build folder by default; these trees carry only
# line tables, so one clone's objects serve the next.
export CCACHE_NOHASHDIR=true

tree() # name, sanitizer, targets...
{
    local dir="$root/$1" kind=$2
    shift 2
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORREL_SANITIZE="$kind" >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target "$@"
}

if [ "$which" = all ] || [ "$which" = address ]; then
    tree build-asan address vorrel_dsp_tests vorrel_plugin_tests
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tools/ubsan.supp"
    "$root/build-asan/vorrel_dsp_tests" --gtest_brief=1
    # The random-beast sweep at one rate: the others run the same code with other numbers, at
    # a minute and more each under the sanitizers.
    "$root/build-asan/vorrel_plugin_tests" --gtest_brief=1 \
        --gtest_filter='-Rates/VoiceSweep.*/48000:Rates/VoiceSweep.*/96000'
fi

if [ "$which" = all ] || [ "$which" = thread ]; then
    tree build-tsan thread vorrel_plugin_tests
    # Of the space's tests, those where a build crosses from the pool to the audio thread and
    # the convolution's loader, or the processor goes while one runs. The others time the
    # 60 ms that collapses a burst of requests, which the sanitizer's slowdown stretches.
    # No suppressions: the framework's parts these tests run report nothing.
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        "$root/build-tsan/vorrel_plugin_tests" --gtest_brief=1 \
        --gtest_filter='Threads.*:Space.ClickComesOutWithTheImpulseBehindIt:Space.TheWetPathCarriesOnlyTheSpace:Space.LongDragDoesNotQueueItsSleeps:Space.DestroyedWhileBuilding'
fi
