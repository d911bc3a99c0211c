# The text log file component and the file helpers of its unit.
target_sources(zr_log PRIVATE KVRTools.cpp QZTextFile.cpp)
