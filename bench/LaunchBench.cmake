# 200 tasks due in one pass, against 200 bare posix_spawn calls.
add_executable(LaunchBench ${CMAKE_CURRENT_LIST_DIR}/LaunchBench.cpp)
target_link_libraries(LaunchBench PRIVATE zr_config zr_engine zr_log zr_platform benchmark::benchmark)
