zr_add_test(NAME ComponentTests SOURCES ComponentStreamTest.cpp LIBS zr_data)
zr_add_test(NAME ListComponentsTests SOURCES QZListComponentsTest.cpp LIBS zr_log)
