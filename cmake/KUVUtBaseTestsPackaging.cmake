# Install rules, the CMake package (config and version file) and the pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KUVUTBASETESTS_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/KUVUtBaseTests")
set(KUVUTBASETESTS_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(TARGETS KUVUtBaseTests EXPORT KUVUtBaseTestsTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KUVUtBaseTests
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
)
install(EXPORT KUVUtBaseTestsTargets
    NAMESPACE KUVUtBaseTests::
    DESTINATION ${KUVUTBASETESTS_CMAKE_DIR}
)

if(TARGET KUVUtBaseTestsGTestMain)
    install(TARGETS KUVUtBaseTestsGTestMain EXPORT KUVUtBaseTestsGTestMainTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(EXPORT KUVUtBaseTestsGTestMainTargets
        NAMESPACE KUVUtBaseTests::
        DESTINATION ${KUVUTBASETESTS_CMAKE_DIR})
endif()

configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/KUVUtBaseTestsConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/KUVUtBaseTestsConfig.cmake"
    INSTALL_DESTINATION ${KUVUTBASETESTS_CMAKE_DIR}
)
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/KUVUtBaseTestsConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion
)
install(FILES
    "${PROJECT_BINARY_DIR}/KUVUtBaseTestsConfig.cmake"
    "${PROJECT_BINARY_DIR}/KUVUtBaseTestsConfigVersion.cmake"
    DESTINATION ${KUVUTBASETESTS_CMAKE_DIR}
)

# The .pc file finds its prefix relative to its own folder, so the installed tree can be moved
# (and installed with `cmake --install --prefix`) without going stale.
file(RELATIVE_PATH KUVUTBASETESTS_PC_TO_PREFIX
    "/prefix/${KUVUTBASETESTS_PKGCONFIG_DIR}" "/prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/KUVUtBaseTests.pc.in"
    "${PROJECT_BINARY_DIR}/KUVUtBaseTests.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/KUVUtBaseTests.pc" DESTINATION ${KUVUTBASETESTS_PKGCONFIG_DIR})
