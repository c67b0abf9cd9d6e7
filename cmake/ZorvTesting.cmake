# Registers a GoogleTest executable's tests with ctest and gives them several labels.
#   zorv_discover_tests(<target> LABELS <label>... [FILTER <gtest filter>] [NAME <list name>] [SERIAL])
# SERIAL keeps ctest from running the tests alongside any other test.
# gtest_discover_tests (CMake 3.25) splits a list of labels into separate properties, so
# the labels come from a script that ctest reads after discovery.

include(GoogleTest)

function(zorv_discover_tests target)
    cmake_parse_arguments(ARG "SERIAL" "FILTER;NAME" "LABELS" ${ARGN})
    if(NOT ARG_NAME)
        set(ARG_NAME "${target}_tests")
    endif()
    set(filter_args)
    if(ARG_FILTER)
        set(filter_args TEST_FILTER "${ARG_FILTER}")
    endif()

    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${filter_args} TEST_LIST ${ARG_NAME})

    list(JOIN ARG_LABELS ";" labels)
    set(serial "")
    if(ARG_SERIAL)
        set(serial " RUN_SERIAL TRUE")
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_labels.cmake")
    file(WRITE "${script}"
        "if(DEFINED ${ARG_NAME})\n"
        "  set_tests_properties(\${${ARG_NAME}} PROPERTIES LABELS \"${labels}\"${serial})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# A test executable of user-interface components: it runs under Xvfb (scripts/test.sh starts
# one), may open real windows (X errors are ignored, see Support/XTestSupport) and writes its
# pictures into <build>/screenshots.
#   zorv_add_gui_test(<target> LABELS <label>... SOURCES <file>... [SERIAL_TESTS <gtest filter>])
# SERIAL_TESTS names the tests that need the keyboard focus of the shared X server: ctest runs
# them alone, so no other test's window takes the focus away in the middle.
function(zorv_add_gui_test target)
    cmake_parse_arguments(ARG "" "SERIAL_TESTS" "LABELS;SOURCES" ${ARGN})
    add_executable(${target}
        "${PROJECT_SOURCE_DIR}/tests/TestMain.cpp"
        "${PROJECT_SOURCE_DIR}/tests/Support/TestEnvironment.cpp"
        "${PROJECT_SOURCE_DIR}/tests/Support/XTestSupport.cpp"
        ${ARG_SOURCES})
    zorv_link_shared_code(${target})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    target_compile_definitions(${target} PRIVATE ZORV_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
    # Xlib's default error handler would end the program on a bare X server.
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock X11)
    if(ARG_SERIAL_TESTS)
        zorv_discover_tests(${target} FILTER "-${ARG_SERIAL_TESTS}" LABELS gui ${ARG_LABELS})
        zorv_discover_tests(${target} FILTER "${ARG_SERIAL_TESTS}" NAME ${target}_serial_tests SERIAL
            LABELS gui ${ARG_LABELS})
    else()
        zorv_discover_tests(${target} LABELS gui ${ARG_LABELS})
    endif()
endfunction()
