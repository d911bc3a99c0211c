# Portable sources, then the POSIX implementation.
target_sources(zr_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DateTime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posix/Clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posix/Files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posix/LocalFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posix/Process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posix/Autostart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posix/SingleInstance.cpp)
