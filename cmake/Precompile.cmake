# Precompiled headers and unity builds, to cut compile time.
#
# Most translation units spend their time parsing the same third-party headers (the standard
# library, Asio's coroutine core, nlohmann-json and, in tests, GoogleTest). Each set is compiled
# once per build into a small carrier target and every opted-in target reuses it:
#   brelk-pch-lib    for libraries (position-independent code, -fPIC)
#   brelk-pch-tests  for test programs (executables, -fPIE, plus GoogleTest and GoogleMock)
# g++ only uses a precompiled header built with the same code-generation flags and the same
# macro definitions, and reports one it cannot use (-Winvalid-pch, an error with -Werror). So a
# target opts in through brelk_precompile(), which also gives it the carrier's definitions.
# Targets with flags of their own (Qt programs, fuzz targets) stay out.
#
# Both are off by default for now: -DBRELK_PCH=ON and -DBRELK_UNITY_TESTS=ON switch them on.
# Unity batches need the file-local names of a test folder's files to be distinct (an anonymous
# namespace does not separate files compiled as one).
#
# ccache caches both the headers and their users with the settings set on its launcher in the
# top-level CMakeLists.txt (sloppiness pch_defines,time_macros).
option(BRELK_PCH "Precompile the heavy third-party headers" OFF)
option(BRELK_UNITY_TESTS "Compile each test program in a few unity batches" OFF)
set(BRELK_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources per unity batch")
if(BRELK_FUZZ)
  set(BRELK_PCH OFF)
endif()

set(BRELK_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <deque> <expected> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view>
  <system_error> <thread> <unordered_map> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/io_context.hpp> <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp>
  <nlohmann/json.hpp>)
set(BRELK_TEST_PCH_HEADERS ${BRELK_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)

if(BRELK_PCH)
  set(pch_dir "${CMAKE_BINARY_DIR}/pch")
  file(CONFIGURE OUTPUT "${pch_dir}/lib.cpp" CONTENT "// Carrier of the libraries' precompiled header.\n")
  file(CONFIGURE OUTPUT "${pch_dir}/tests.cpp"
       CONTENT "// Carrier of the test programs' precompiled header.\nint main() { return 0; }\n")

  add_library(brelk-pch-lib STATIC "${pch_dir}/lib.cpp")
  target_link_libraries(brelk-pch-lib PRIVATE brelk_flags brelk_asio nlohmann_json::nlohmann_json)
  target_precompile_headers(brelk-pch-lib PRIVATE ${BRELK_PCH_HEADERS})

  add_executable(brelk-pch-tests "${pch_dir}/tests.cpp")
  target_link_libraries(brelk-pch-tests PRIVATE brelk_flags brelk_asio nlohmann_json::nlohmann_json
                        GTest::gtest GTest::gmock)
  target_precompile_headers(brelk-pch-tests PRIVATE ${BRELK_TEST_PCH_HEADERS})
endif()

# brelk_precompile(<target> [TESTS]): <target> reuses the libraries' precompiled header, or with
# TESTS the test programs' one. Without BRELK_PCH it does nothing.
function(brelk_precompile target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT BRELK_PCH)
    return()
  endif()
  if(ARG_TESTS)
    target_link_libraries(${target} PRIVATE brelk_asio nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
    target_precompile_headers(${target} REUSE_FROM brelk-pch-tests)
  else()
    target_link_libraries(${target} PRIVATE brelk_asio nlohmann_json::nlohmann_json)
    target_precompile_headers(${target} REUSE_FROM brelk-pch-lib)
  endif()
endfunction()

# brelk_unity(<target>): <target> compiles in batches of BRELK_UNITY_BATCH_SIZE sources.
function(brelk_unity target)
  if(BRELK_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BRELK_UNITY_BATCH_SIZE})
  endif()
endfunction()
