#!/usr/bin/env bash
# Makes <build dir>/Duzizurad/, the program folder a Windows user copies and runs: Duzizurad.exe
# and its console companion Duzizurad.com, the Qt DLLs it loads, Qt's platform plugins (windows
# for the desktop; offscreen and minimal for runs without a display) and the Windows style, and
# the MinGW runtime DLLs that Qt's own DLLs load (the program itself links the runtime in).
# Then checks that every DLL each file imports is in the folder or is a DLL Windows has (Wine's
# own set stands for it here).
# Usage: scripts/deploy-windows.sh [BUILD_DIR]   (default build/win, after cmake --build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win}
exe=$build/src/app/Duzizurad.exe
[ -f "$exe" ] || { echo "No $exe: build the win preset first." >&2; exit 1; }
qt=$(sed -n 's/^ZR_QT_WINDOWS:PATH=//p' "$build/CMakeCache.txt")
[ -d "$qt/bin" ] || { echo "No Qt for Windows at '$qt' (ZR_QT_WINDOWS)." >&2; exit 1; }
triple=x86_64-w64-mingw32
runtime_dirs=(/usr/lib/gcc/$triple/12-posix /usr/$triple/lib)
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

out=$build/Duzizurad
rm -rf "$out"
mkdir -p "$out/platforms" "$out/styles"
cp "$exe" "$build/src/app/Duzizurad.com" "$out/"
for dll in Qt6Core Qt6Gui Qt6Widgets; do
    cp "$qt/bin/$dll.dll" "$out/"
done
for plugin in qwindows qoffscreen qminimal; do
    cp "$qt/plugins/platforms/$plugin.dll" "$out/platforms/"
done
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$out/styles/"
for dll in libstdc++-6 libgcc_s_seh-1 libwinpthread-1; do
    found=
    for dir in "${runtime_dirs[@]}"; do
        if [ -f "$dir/$dll.dll" ]; then
            found=$dir/$dll.dll
            break
        fi
    done
    [ -n "$found" ] || { echo "MinGW runtime $dll.dll not found in ${runtime_dirs[*]}" >&2; exit 1; }
    cp "$found" "$out/"
done
# Qt's French (menus, standard buttons): from the Qt for Windows, else from the machine's own
# Qt 6 of the same version (the files are the same on every system).
mkdir -p "$out/translations"
for qm in "$qt/translations/qtbase_fr.qm" /usr/share/qt6/translations/qtbase_fr.qm; do
    if [ -f "$qm" ]; then
        cp "$qm" "$out/translations/"
        break
    fi
done
[ -f "$out/translations/qtbase_fr.qm" ] || echo "qtbase_fr.qm not found: Qt's texts stay English" >&2
# The plugins are found beside the executable (Qt looks there first), the translations by the
# program itself; no qt.conf is needed.

# Every import must resolve: a DLL of the folder, or one of the system's.
missing=0
while IFS= read -r file; do
    while IFS= read -r import; do
        lower=${import,,}
        if [ -n "$(find "$out" -maxdepth 1 -iname "$import" -print -quit)" ]; then
            continue
        fi
        case $lower in
        api-ms-win-*) continue ;;
        esac
        if [ -f "$system_dlls/$lower" ]; then
            continue
        fi
        echo "$file imports $import, which is neither in $out nor a system DLL" >&2
        missing=1
    done < <($triple-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done < <(find "$out" -name '*.exe' -o -name '*.com' -o -name '*.dll')
[ "$missing" -eq 0 ] || exit 1
echo "Program folder ready: $out"
