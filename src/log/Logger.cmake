# The shared logger, WriteLog and the log file helpers.
target_sources(zr_log PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Logger.h
    ${CMAKE_CURRENT_LIST_DIR}/Logger.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogFiles.h
    ${CMAKE_CURRENT_LIST_DIR}/LogFiles.cpp)
