# The table engine, XML data packets and the record copy.
zr_add_test(NAME DataTableEngineTests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DataSetTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DataPacketTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RecordCopyTest.cpp
    LIBS zr_data)
