#!/usr/bin/env bash
# Builds the Debian package (zirorori_<version>_<arch>.deb) and prints its path.
# The argument names the build preset to package from (default: package, an optimised build of
# the program alone); CI passes the build it has just tested.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-package}"

bash scripts/setup.sh
cmake --preset "$preset" -DZR_BUILD_APP=ON >/dev/null
cmake --build --preset "$preset" --target Duzizurad >/dev/null
build="build/$preset"
rm -f "$build"/zirorori_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/zirorori_*.deb
