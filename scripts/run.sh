#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
# Extra arguments go to the program (for example -show).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset dev -DZR_BUILD_APP=ON >/dev/null
cmake --build --preset dev --target Duzizurad

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: Zirorori runs under Qt's offscreen platform (no window, no tray icon)."
    export QT_QPA_PLATFORM=offscreen
fi
exec build/dev/src/app/Duzizurad "$@"
