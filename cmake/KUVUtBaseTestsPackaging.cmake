# Install rules, the CMake package (config and version file), the pkg-config files and the
# license.
include(CMakePackageConfigHelpers)

set(KUVUTBASETESTS_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/KUVUtBaseTests")
set(KUVUTBASETESTS_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# The library and its component VirtualTime, each with an export set of its own.
foreach(target IN ITEMS KUVUtBaseTests KUVUtBaseTestsVirtualTime)
    install(TARGETS ${target} EXPORT ${target}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KUVUtBaseTests
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    )
    install(EXPORT ${target}Targets
        NAMESPACE KUVUtBaseTests::
        DESTINATION ${KUVUTBASETESTS_CMAKE_DIR}
    )
endforeach()

# The main()s of the test frameworks that were found, each with an export set of its own.
foreach(main IN ITEMS GTestMain Catch2Main DoctestMain)
    if(TARGET KUVUtBaseTests${main})
        install(TARGETS KUVUtBaseTests${main} EXPORT KUVUtBaseTests${main}Targets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
        install(EXPORT KUVUtBaseTests${main}Targets
            NAMESPACE KUVUtBaseTests::
            DESTINATION ${KUVUTBASETESTS_CMAKE_DIR})
    endif()
endforeach()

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

# pkg-config files. With relative install dirs (the usual case) the prefix is found from the
# file's own folder, so that the installed tree can be moved and installed with
# `cmake --install --prefix`. Absolute dirs, as distribution packagers pass them, are written
# as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(KUVUTBASETESTS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(KUVUTBASETESTS_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(KUVUTBASETESTS_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
    file(RELATIVE_PATH pc_to_prefix "/prefix/${KUVUTBASETESTS_PKGCONFIG_DIR}" "/prefix")
    set(KUVUTBASETESTS_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
    set(KUVUTBASETESTS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(KUVUTBASETESTS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(pc_files KUVUtBaseTests KUVUtBaseTestsVirtualTime)
foreach(main IN ITEMS GTestMain Catch2Main DoctestMain)
    if(TARGET KUVUtBaseTests${main})
        list(APPEND pc_files KUVUtBaseTests${main})
    endif()
endforeach()
foreach(pc_file IN LISTS pc_files)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/${pc_file}.pc.in"
        "${PROJECT_BINARY_DIR}/${pc_file}.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/${pc_file}.pc" DESTINATION ${KUVUTBASETESTS_PKGCONFIG_DIR})
endforeach()

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR})
