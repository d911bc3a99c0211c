#!/usr/bin/env bash
# Makes what a Windows user downloads, from an optimised, stripped program folder (the win
# preset's debug build stays for the tests):
#   <build>/Zirorori-<version>-installation.exe  the installer (NSIS), per user, no
#                                                           administrator rights;
#   <build>/Zirorori-<version>-portable.zip      the same folder, to unpack anywhere.
# Usage: scripts/package-windows.sh [--build DIR] [--version X.Y.Z] [--fast]
#   --build packs the program of another build folder (build/win, after the win preset),
#   stripped the same way, instead of building the win-release preset; the packages go there.
#   --version labels the packages with another version than the project's (the installer test
#   makes an "older" installer that way); --fast compresses the installer with zlib and makes
#   no zip (quicker, for that older installer).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/win-release
version=
fast=
other_build=
while (($#)); do
    case $1 in
    --build)
        build=$2
        other_build=1
        shift 2
        ;;
    --version)
        version=$2
        shift 2
        ;;
    --fast)
        fast=1
        shift
        ;;
    *)
        echo "Unknown option $1" >&2
        exit 1
        ;;
    esac
done

if [ -z "$other_build" ] && { [ ! -f "$build/src/app/Duzizurad.exe" ] || [ -z "$fast" ]; }; then
    cmake --preset win-release >/dev/null
    cmake --build --preset win-release
fi
[ -n "$version" ] || version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

scripts/deploy-windows.sh "$build" >/dev/null
folder=$build/Duzizurad
# Copies of read-only files (the shared Qt's) are made writable: strip rewrites them.
chmod -R u+w "$folder"
# Debug sections and symbol tables are no use to a user: the folder shrinks to a third.
find "$folder" \( -name '*.exe' -o -name '*.com' -o -name '*.dll' \) -print0 |
    xargs -0 x86_64-w64-mingw32-strip --strip-unneeded

# What the uninstaller deletes: the package's own files and folders, nothing the program made.
filelist=$build/installer-files.nsh
{
    (cd "$folder" && find . -type f | sort) | while IFS= read -r file; do
        file=${file#./}
        printf 'Delete "$INSTDIR\\%s"\n' "${file//\//\\}"
    done
    (cd "$folder" && find . -mindepth 1 -type d | sort -r) | while IFS= read -r dir; do
        dir=${dir#./}
        printf 'RMDir "$INSTDIR\\%s"\n' "${dir//\//\\}"
    done
} >"$filelist"

installer=$build/Zirorori-$version-installation.exe
compressor=()
[ -z "$fast" ] || compressor=(-DCOMPRESSOR=zlib)
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSOURCE="$root/$folder" \
    -DOUTFILE="$root/$installer" -DICON="$root/src/app/resources/zirorori.ico" \
    -DFILELIST="$root/$filelist" "${compressor[@]}" packaging/windows/Zirorori.nsi
echo "Installer: $installer ($(du -h "$installer" | cut -f1))"

if [ -z "$fast" ]; then
    archive=$root/$build/Zirorori-$version-portable.zip
    staging=$build/portable
    rm -rf "$staging" "$archive"
    mkdir -p "$staging"
    cp -a "$folder" "$staging/Zirorori"
    (cd "$staging" && zip -q -r -9 "$archive" Zirorori)
    rm -rf "$staging"
    echo "Portable zip: $archive ($(du -h "$archive" | cut -f1))"
fi
