#!/usr/bin/env bash
# Installs what the Windows leg needs (MinGW-w64 with the posix thread model, Wine, Qt's host
# tools for the Windows program's moc/rcc/uic, Xvfb for its window, NSIS and zip for the
# installer and the portable zip) and builds
# the program's dependencies for Windows from what Debian serves: GoogleTest from its source
# package on the machine, pugixml and SQLite from their Debian source packages. Everything goes
# to build/win-deps/; a dependency already built is not built again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build/win-deps
prefix=$deps/prefix
triple=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64.cmake

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 googletest dpkg-dev tcl gcc make cmake ninja-build
    xvfb qt6-base-dev qt6-base-dev-tools fonts-dejavu-core nsis zip
)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$deps" "$prefix"
cd "$deps"

# A private deb-src list for the same archive as the machine's apt sources, kept apart from the
# system's own lists.
private_apt() {
    if [ ! -f apt/apt.conf ]; then
        mkdir -p apt/lists/partial apt/cache/archives/partial apt/parts
        grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
            | sed 's/^deb /deb-src /' >apt/sources.list || true
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" >"apt/parts/$(basename "$f")"
        done
        cat >apt/apt.conf <<CONF
Dir::Etc::SourceList "$deps/apt/sources.list";
Dir::Etc::SourceParts "$deps/apt/parts";
Dir::State::Lists "$deps/apt/lists";
Dir::Cache "$deps/apt/cache";
CONF
        APT_CONFIG=$deps/apt/apt.conf apt-get update -qq
    fi
}

# Unpacks Debian's source package $1 into src-$1 (once).
debian_source() {
    if [ ! -d "src-$1" ]; then
        private_apt
        mkdir -p "dl-$1"
        # apt checks each file against the archive's signed index; the uploader's own signature
        # on the .dsc needs Debian's keyring, which the machine does not have.
        (cd "dl-$1" && APT_CONFIG=$deps/apt/apt.conf apt-get source --download-only -qq \
            -o APT::Sandbox::User=root "$1")
        dpkg-source --no-check -x "dl-$1"/"$1"_*.dsc "src-$1" >/dev/null
    fi
}

cmake_dep() { # name source-dir extra-args...
    local name=$1 source=$2
    shift 2
    cmake -S "$source" -B "build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        "$@" >/dev/null
    cmake --build "build-$name" -j2 >/dev/null
    cmake --install "build-$name" >/dev/null
}

if [ ! -f "$prefix/.googletest" ]; then
    echo "Building GoogleTest for Windows"
    cmake_dep googletest /usr/src/googletest -Dgtest_disable_pthreads=OFF
    touch "$prefix/.googletest"
fi

if [ ! -f "$prefix/.pugixml" ]; then
    echo "Building pugixml for Windows"
    debian_source pugixml
    cmake_dep pugixml src-pugixml -DPUGIXML_BUILD_TESTS=OFF
    touch "$prefix/.pugixml"
fi

if [ ! -f "$prefix/.sqlite3" ]; then
    echo "Building SQLite for Windows"
    debian_source sqlite3
    # The single-file amalgamation is made by the source tree's own target, on the host.
    mkdir -p build-sqlite-amalgamation
    (cd build-sqlite-amalgamation && [ -f Makefile ] || ../src-sqlite3/configure >/dev/null)
    make -C build-sqlite-amalgamation sqlite3.c >/dev/null
    mkdir -p build-sqlite3 "$prefix/include" "$prefix/lib"
    # Column metadata: the provider asks each result column for its table and column.
    $triple-gcc-posix -O2 -c build-sqlite-amalgamation/sqlite3.c -o build-sqlite3/sqlite3.o \
        -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION
    $triple-ar rcs "$prefix/lib/libsqlite3.a" build-sqlite3/sqlite3.o
    cp build-sqlite-amalgamation/sqlite3.h build-sqlite-amalgamation/sqlite3ext.h "$prefix/include/"
    touch "$prefix/.sqlite3"
fi
echo "Windows dependencies in $prefix"
