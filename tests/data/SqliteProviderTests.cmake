# Tests of the SQLite provider side and of the client dataset extension over it.
zr_add_test(NAME SqliteProviderTest
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SqliteProviderTest.cpp
    LIBS zr_data SQLite::SQLite3)
zr_add_test(NAME SqliteKVRClientDataSetTest
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SqliteKVRClientDataSetTest.cpp
    LIBS zr_data SQLite::SQLite3)
