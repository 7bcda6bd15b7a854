# The 'docs' target: the API reference as HTML, made by Doxygen from the public headers' own
# comments. An undocumented public member is an error.
find_package(Doxygen REQUIRED)
set(KUVUTBASETESTS_DOXYGEN_INPUT "${PROJECT_SOURCE_DIR}/KUVUtBaseTests")
set(KUVUTBASETESTS_DOXYGEN_OUTPUT "${PROJECT_BINARY_DIR}/docs")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in" "${PROJECT_BINARY_DIR}/Doxyfile" @ONLY)
add_custom_target(docs
    COMMAND Doxygen::doxygen "${PROJECT_BINARY_DIR}/Doxyfile"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    COMMENT "API reference in ${KUVUTBASETESTS_DOXYGEN_OUTPUT}/html"
    VERBATIM)
