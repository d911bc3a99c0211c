# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers. The posix thread model is
# named on purpose: the default compilers use the win32 model, which has no <thread> or <mutex>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER /usr/bin/${ZR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${ZR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${ZR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot and from the folder the project's own
# script builds the dependencies into (ZR_WIN_DEPS); programs (moc, wine) from the host.
set(ZR_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/win-deps/prefix" CACHE PATH
    "Where scripts/setup-windows.sh installed the Windows builds of the dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${ZR_MINGW_TRIPLE} ${ZR_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine, their output passed on by a script once they have ended.
find_program(ZR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh ${ZR_WINE})
endif()

# The Qt 6 for Windows that the desktop program is built against, read where it is (never
# copied into the project): beside the project's folder when there is one, else the machine's
# shared copy. Its host tools (moc, rcc, uic) are the machine's own Qt 6 of the same version.
if(NOT DEFINED ZR_QT_WINDOWS)
    if(DEFINED ENV{ZR_QT_WINDOWS})
        set(qt_default "$ENV{ZR_QT_WINDOWS}")
    elseif(EXISTS "${CMAKE_CURRENT_LIST_DIR}/../../shared/qt6-mingw/qt")
        get_filename_component(qt_default "${CMAKE_CURRENT_LIST_DIR}/../../shared/qt6-mingw/qt"
                               ABSOLUTE)
    else()
        set(qt_default /work/shared/qt6-mingw/qt)
    endif()
    set(ZR_QT_WINDOWS "${qt_default}" CACHE PATH "The Qt 6 for Windows (MinGW-w64) to build against")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${ZR_QT_WINDOWS}")
set(QT_HOST_PATH /usr CACHE PATH "Where the host's Qt tools (moc, rcc, uic) are")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
    "Where the host's Qt CMake packages are")
