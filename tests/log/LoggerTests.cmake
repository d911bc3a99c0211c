zr_add_test(NAME LoggerTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoggerTest.cpp LIBS zr_log)
