#!/usr/bin/env bash
# Installs the Debian packages Vorrel needs that are missing.
#   tools/deps.sh run    what building and playing the instrument needs
#   tools/deps.sh test   that, plus what the test suite needs
set -euo pipefail

run_packages=(
    juce-modules-source cmake g++ make pkg-config ccache
    libwebkit2gtk-4.1-dev libgtk-3-dev
    libebur128-dev
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils libxtst6 imagemagick
    jackd2 jalv lilv-utils
    valgrind
    chromium
)

wanted=("${run_packages[@]}")
if [ "${1:-run}" = test ]; then
    wanted+=("${test_packages[@]}")
    # The script and browser tests need Node.js and npm; Debian's serve where none is installed.
    command -v node >/dev/null 2>&1 || wanted+=(nodejs)
    command -v npm >/dev/null 2>&1 || wanted+=(npm)
fi

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "These packages are missing and there is no sudo: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
