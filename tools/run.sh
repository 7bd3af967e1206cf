#!/usr/bin/env bash
# Sets up Vorrel, installs the VST3 and LV2 builds and the batch renderer for this user and starts
# the standalone app.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" run
"$root/tools/build.sh" --target Vorrel_VST3 Vorrel_LV2 Vorrel_Standalone vorrel-render

art="$root/build/Vorrel_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Vorrel.vst3" "$HOME/.lv2/Vorrel.lv2"
cp -r "$art/VST3/Vorrel.vst3" "$HOME/.vst3/"
cp -r "$art/LV2/Vorrel.lv2" "$HOME/.lv2/"
echo "Installed the plug-ins: $HOME/.vst3/Vorrel.vst3 and $HOME/.lv2/Vorrel.lv2"

bin="$HOME/.local/bin"
mkdir -p "$bin"
install -m 755 "$root/build/vorrel-render" "$bin/vorrel-render"
echo "Installed the batch renderer: $bin/vorrel-render (vorrel-render --help)"
case ":$PATH:" in
    *":$bin:"*) ;;
    *) echo "$bin is not on your PATH yet: Debian's ~/.profile adds it at your next login, or add it yourself." ;;
esac

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "There is no display here, so the standalone app cannot open its window."
    echo "The plug-ins are installed (see above); on a desktop, start the app with: $art/Standalone/Vorrel"
    exit 0
fi
exec "$art/Standalone/Vorrel"
