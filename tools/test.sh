#!/usr/bin/env bash
# Sets up Vorrel and runs every test: engine, processor, page scripts and the built plug-ins in hosts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" test
"$root/tools/build.sh"
cd "$root/build"
ctest --output-on-failure --timeout 1200 -j2
