add_executable(CheckPassBench ${CMAKE_CURRENT_LIST_DIR}/CheckPassBench.cpp)
target_link_libraries(CheckPassBench PRIVATE zr_config zr_engine benchmark::benchmark)
