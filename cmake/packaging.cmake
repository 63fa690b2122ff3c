# Packaging of the program: the version resource of the Windows executable,
# the Windows installer package velmo-<version>.msi, and the install rules
# (cmake --install: the program and the sample profile under one folder).
# Every version number comes from the project's version.

if(WIN32)
    # VERSIONINFO: the version Windows shows in the file's properties.
    enable_language(RC)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/version.rc.in ${CMAKE_BINARY_DIR}/velmo_version.rc @ONLY)
    target_sources(velmo PRIVATE ${CMAKE_BINARY_DIR}/velmo_version.rc)

    # The installer package, built with msitools (wixl, msibuild).
    find_program(VELMO_WIXL wixl)
    find_program(VELMO_MSIBUILD msibuild)
    if(VELMO_WIXL AND VELMO_MSIBUILD)
        set(VELMO_MSI ${CMAKE_BINARY_DIR}/velmo-${PROJECT_VERSION}.msi)
        add_custom_command(OUTPUT ${VELMO_MSI}
            COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/msi
                    --exe $<TARGET_FILE:velmo> --version ${PROJECT_VERSION}
                    --wixl ${VELMO_WIXL} --msibuild ${VELMO_MSIBUILD} -o ${VELMO_MSI}
            DEPENDS velmo ${CMAKE_SOURCE_DIR}/scripts/msi
                    ${CMAKE_SOURCE_DIR}/packaging/velmo.wxs ${CMAKE_SOURCE_DIR}/packaging/velmo.ini
            COMMENT "Installer package velmo-${PROJECT_VERSION}.msi"
            VERBATIM)
        add_custom_target(msi ALL DEPENDS ${VELMO_MSI})
    else()
        message(WARNING "wixl or msibuild not found (scripts/install-deps installs them): no installer package")
    endif()
elseif(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/velmo CACHE PATH "Folder of the installed program and its profile" FORCE)
endif()

# The program, and beside it the sample profile as velmo.ini. A profile that
# is there already is the user's own: it is kept as it is. The profile holds
# the provider's password, so only its owner may read it.
install(TARGETS velmo RUNTIME DESTINATION .)
install(CODE "
    if(EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/velmo.ini\")
        message(STATUS \"Keeping: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/velmo.ini\")
    else()
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}\" TYPE FILE
             PERMISSIONS OWNER_READ OWNER_WRITE
             FILES \"${CMAKE_SOURCE_DIR}/packaging/velmo.ini\")
    endif()
")

if(VELMO_TESTS AND NOT WIN32)
    add_test(NAME packaging_install
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/packaging/test_install.py
                     --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --velmo $<TARGET_FILE:velmo>)
    set_tests_properties(packaging_install PROPERTIES TIMEOUT 300)
endif()
