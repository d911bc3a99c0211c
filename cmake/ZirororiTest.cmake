# zr_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT])
# One GoogleTest executable, its tests discovered by CTest. QT adds Qt's offscreen platform
# to the environment so widget tests never need a display.
function(zr_add_test)
    cmake_parse_arguments(ARG "QT" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(NOT ARG_QT)
        target_link_libraries(${ARG_NAME} PRIVATE GTest::gtest_main)
    endif()
    target_compile_definitions(${ARG_NAME} PRIVATE
        ZR_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
    set(env "ZR_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}")
    if(ARG_QT)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    # A cross-built test program lists its tests when ctest runs (under the emulator, Wine),
    # not at the end of the build.
    if(CMAKE_CROSSCOMPILING)
        set(discovery PRE_TEST)
    else()
        set(discovery POST_BUILD)
    endif()
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_MODE ${discovery}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
