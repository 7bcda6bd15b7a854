# Runs PROGRAM with ARGUMENT (or with KUV_FAIL_ON_QT_WARNINGS=VALUE in its environment) and
# checks that the main refuses it (GTestMain, Catch2Main, DoctestMain): exit code 2, an error
# that says what was wrong, and no test run.
if(DEFINED VALUE)
    set(ENV{KUV_FAIL_ON_QT_WARNINGS} "${VALUE}")
endif()
execute_process(COMMAND "${PROGRAM}" ${ARGUMENT}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 2)
    message(FATAL_ERROR "exited with ${status}; expected a refusal (2). Output:\n${output}${errors}")
endif()
if(NOT errors MATCHES "${EXPECTED}")
    message(FATAL_ERROR "the error does not say '${EXPECTED}':\n${errors}")
endif()
if(output MATCHES "RUN")
    message(FATAL_ERROR "tests ran before the refusal:\n${output}")
endif()
