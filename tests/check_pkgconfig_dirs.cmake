# The pkg-config files name the right directories for absolute install dirs, as distribution
# packagers pass them (relative ones are used end to end by the consumer project). Configures
# the project in a folder of its own and asks pkg-config about the files it wrote.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P check_pkgconfig_dirs.cmake
set(prefix /opt/kuv)
execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
        -DCMAKE_INSTALL_PREFIX=${prefix}
        -DCMAKE_INSTALL_LIBDIR=${prefix}/lib64
        -DCMAKE_INSTALL_INCLUDEDIR=${prefix}/inc
        -DKUVUTBASETESTS_BUILD_TESTS=OFF -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF
        -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF
    RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring with absolute install dirs failed")
endif()
set(ENV{PKG_CONFIG_PATH} "${WORK_DIR}")
foreach(check
        "KUVUtBaseTests prefix ${prefix}"
        "KUVUtBaseTests libdir ${prefix}/lib64"
        "KUVUtBaseTests includedir ${prefix}/inc"
        "KUVUtBaseTestsGTestMain libdir ${prefix}/lib64")
    string(REPLACE " " ";" check "${check}")
    list(GET check 0 package)
    list(GET check 1 variable)
    list(GET check 2 expected)
    execute_process(COMMAND pkg-config --variable=${variable} ${package}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT value STREQUAL expected)
        message(FATAL_ERROR "${package}.pc: ${variable} is '${value}', expected '${expected}'")
    endif()
    message(STATUS "${package}.pc: ${variable}=${value}")
endforeach()
