# Runs a module's qmllint target that must fail, and checks that it fails for the expected reason:
#     cmake -DBUILD_DIR=... -DTARGET=..._qmllint -DFAILING=<file> -DEXPECTED=<regex> -DCLEAN=<file> -P expect_lint_failure.cmake
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target "${TARGET}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} passed; it has to fail on ${FAILING}")
endif()
if(NOT out MATCHES "${FAILING}:[0-9]+:[0-9]+: ${EXPECTED}")
  message(FATAL_ERROR "${TARGET} failed, but without \"${EXPECTED}\" on ${FAILING}")
endif()
if(out MATCHES "/${CLEAN}:[0-9]+")
  message(FATAL_ERROR "${TARGET} warned about ${CLEAN}, which binds only FINAL members")
endif()
