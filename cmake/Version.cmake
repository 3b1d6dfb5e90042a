# The source revision goes into the version text; outside a checkout it is 40 zeros.
set(BRELK_SOURCE_REVISION "0000000000000000000000000000000000000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND rev MATCHES "^[0-9a-f]+$")
    string(LENGTH "${rev}" len)
    if(len EQUAL 40)
      set(BRELK_SOURCE_REVISION "${rev}")
    endif()
  endif()
endif()
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_info.hpp.in"
  "${CMAKE_BINARY_DIR}/generated/brelk/build_info.hpp" @ONLY)
add_library(brelk_build_info INTERFACE)
target_include_directories(brelk_build_info INTERFACE "${CMAKE_BINARY_DIR}/generated")
