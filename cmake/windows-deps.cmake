# The libraries of the Windows cross build, as the same target names the native build gets from
# find_package and pkg-config: CURL::libcurl, PkgConfig::IDN2, PkgConfig::BROTLIDEC,
# nlohmann_json::nlohmann_json, and GTest::* when the tests are built.
#
# The static libraries come from TOLVEX_WINDOWS_DEPS_PREFIX (cmake/mingw-w64.cmake), which
# scripts/build-windows-deps fills from Debian's source packages the first time and leaves alone
# after that. Nothing is taken from the build machine's /usr/include or /usr/lib.
get_filename_component(tolvex_deps_dir "${TOLVEX_WINDOWS_DEPS_PREFIX}" DIRECTORY)
if(NOT EXISTS "${tolvex_deps_dir}/READY" OR NOT TOLVEX_WINDOWS_DEPS_CHECKED)
    execute_process(
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-windows-deps ${tolvex_deps_dir}
        RESULT_VARIABLE tolvex_deps_result)
    if(NOT tolvex_deps_result EQUAL 0)
        message(FATAL_ERROR "scripts/build-windows-deps failed (${tolvex_deps_result}); "
                            "its logs are in ${tolvex_deps_dir}/logs")
    endif()
    # Checked once per build folder: the script itself returns at once when the prefix is there.
    set(TOLVEX_WINDOWS_DEPS_CHECKED ON CACHE INTERNAL "")
endif()
set(tolvex_deps_prefix "${TOLVEX_WINDOWS_DEPS_PREFIX}")

# libcurl installs its CMake package: the target carries CURL_STATICLIB and the system libraries
# (ws2_32, crypt32, bcrypt, advapi32...).
find_package(CURL CONFIG REQUIRED)

add_library(PkgConfig::IDN2 STATIC IMPORTED)
set_target_properties(PkgConfig::IDN2 PROPERTIES
    IMPORTED_LOCATION "${tolvex_deps_prefix}/lib/libidn2.a"
    INTERFACE_INCLUDE_DIRECTORIES "${tolvex_deps_prefix}/include")

add_library(tolvex_brotlicommon STATIC IMPORTED)
set_target_properties(tolvex_brotlicommon PROPERTIES
    IMPORTED_LOCATION "${tolvex_deps_prefix}/lib/libbrotlicommon.a")
add_library(PkgConfig::BROTLIDEC STATIC IMPORTED)
set_target_properties(PkgConfig::BROTLIDEC PROPERTIES
    IMPORTED_LOCATION "${tolvex_deps_prefix}/lib/libbrotlidec.a"
    INTERFACE_INCLUDE_DIRECTORIES "${tolvex_deps_prefix}/include"
    INTERFACE_LINK_LIBRARIES tolvex_brotlicommon)

# nlohmann/json is header-only and the same for every target: a folder of the build holding only
# a link to Debian's copy makes it reachable without the rest of /usr/include.
set(tolvex_json_headers /usr/include/nlohmann)
if(NOT EXISTS "${tolvex_json_headers}/json.hpp")
    message(FATAL_ERROR "nlohmann/json not found at ${tolvex_json_headers} (nlohmann-json3-dev)")
endif()
file(STRINGS "${tolvex_json_headers}/detail/abi_macros.hpp" tolvex_json_major
     REGEX "^#define NLOHMANN_JSON_VERSION_MAJOR [0-9]+")
string(REGEX REPLACE "^#define NLOHMANN_JSON_VERSION_MAJOR ([0-9]+).*" "\\1" tolvex_json_major "${tolvex_json_major}")
file(STRINGS "${tolvex_json_headers}/detail/abi_macros.hpp" tolvex_json_minor
     REGEX "^#define NLOHMANN_JSON_VERSION_MINOR [0-9]+")
string(REGEX REPLACE "^#define NLOHMANN_JSON_VERSION_MINOR ([0-9]+).*" "\\1" tolvex_json_minor "${tolvex_json_minor}")
if("${tolvex_json_major}.${tolvex_json_minor}" VERSION_LESS 3.10)
    message(FATAL_ERROR "nlohmann/json 3.10 or newer needed, found ${tolvex_json_major}.${tolvex_json_minor}")
endif()
set(tolvex_json_include "${CMAKE_BINARY_DIR}/windows-include")
file(MAKE_DIRECTORY "${tolvex_json_include}")
file(CREATE_LINK "${tolvex_json_headers}" "${tolvex_json_include}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${tolvex_json_include}")

# GoogleTest from Debian's source copy (libgtest-dev ships it), compiled by the cross compiler.
if(TOLVEX_BUILD_TESTS)
    set(TOLVEX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source folder")
    if(NOT EXISTS "${TOLVEX_GOOGLETEST_SOURCE}/CMakeLists.txt")
        message(FATAL_ERROR "GoogleTest's source not found at ${TOLVEX_GOOGLETEST_SOURCE} (libgtest-dev)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TOLVEX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    include(GoogleTest)
endif()
