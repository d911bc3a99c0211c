zr_add_test(NAME TextFileTests SOURCES QZTextFileTest.cpp LIBS zr_log)
