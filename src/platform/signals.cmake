# Termination requests (SIGTERM, SIGINT, SIGHUP) delivered through a pipe.
target_sources(zr_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/TerminationSignals.h
    ${CMAKE_CURRENT_LIST_DIR}/posix/TerminationSignals.cpp)
