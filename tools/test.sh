#!/usr/bin/env bash
# Sets up Vorrel and runs every test: engine, processor, page scripts and the built plug-ins in
# hosts, then the engine and processor tests under sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" test
"$root/tools/build.sh"
# The browser tests' one npm package, at the version the lock file pins (no browser download:
# the tests drive Debian's chromium).
(cd "$root" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
(cd "$root/build" && ctest --output-on-failure --timeout 1200 -j2)
# The engine and processor tests again, under the address, undefined-behaviour and thread
# sanitizers, each in a tree of its own.
"$root/tools/sanitize.sh"
