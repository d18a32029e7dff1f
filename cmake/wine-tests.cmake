# Tests of the Windows build run under wine, each through scripts/wine-run (its own Xvfb, wine
# prefix and HOME). The fixture `wine_prefix` makes the prefix the runs copy, once per test run.
# Every wine test takes the properties in TOLVEX_WINE_TEST_PROPERTIES (the label `wine` among
# them; a later LABELS replaces it):
#   set_tests_properties(NAME PROPERTIES ${TOLVEX_WINE_TEST_PROPERTIES})
# or, for GoogleTest programs, gtest_discover_tests(TARGET PROPERTIES ${TOLVEX_WINE_TEST_PROPERTIES}).
foreach(tool wine wineserver wineboot xvfb-run)
    find_program(tolvex_found_${tool} ${tool})
    if(NOT tolvex_found_${tool})
        message(FATAL_ERROR "${tool} not found: the Windows tests run under wine (scripts/install-deps)")
    endif()
endforeach()

string(SHA256 tolvex_build_key "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${tolvex_build_key}" 0 12 tolvex_build_key)
set(TOLVEX_WINE_TEMPLATE "/tmp/tolvex-wine-template-${tolvex_build_key}")

add_test(NAME wine_prefix
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run --make-template ${TOLVEX_WINE_TEMPLATE})
add_test(NAME wine_prefix_cleanup COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOLVEX_WINE_TEMPLATE})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine TIMEOUT 300)
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS wine)

set(TOLVEX_WINE_TEST_PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "TOLVEX_WINE_TEMPLATE=${TOLVEX_WINE_TEMPLATE}")
