add_executable(LoggerBench ${CMAKE_CURRENT_LIST_DIR}/LoggerBench.cpp)
target_link_libraries(LoggerBench PRIVATE zr_log benchmark::benchmark)
