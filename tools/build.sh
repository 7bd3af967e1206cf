#!/usr/bin/env bash
# Configures and builds a Release tree in ./build (ccache is used when present).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Paths inside the tree count as relative for ccache, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" "$@"
