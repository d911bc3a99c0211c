# Loading and saving a task-like data packet of 100 000 records, against pugixml alone.
add_executable(DataPacketBench ${CMAKE_CURRENT_LIST_DIR}/DataPacketBench.cpp)
target_link_libraries(DataPacketBench PRIVATE zr_data PkgConfig::PUGIXML benchmark::benchmark)
