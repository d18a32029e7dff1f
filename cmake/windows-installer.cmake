# The per-user installer of the Windows program (packaging/windows/tolvex.nsi, Debian's NSIS):
# `cmake --build DIR --target tolvex_installer` leaves DIR/tolvex-setup-<version>.exe.
if(NOT TARGET tolvex)
    return()
endif()
find_program(TOLVEX_MAKENSIS makensis)
if(NOT TOLVEX_MAKENSIS)
    message(WARNING "makensis not found (nsis): the target tolvex_installer is left out")
    return()
endif()
set(TOLVEX_INSTALLER ${CMAKE_BINARY_DIR}/tolvex-setup-${PROJECT_VERSION}.exe)
set(tolvex_nsi ${PROJECT_SOURCE_DIR}/packaging/windows/tolvex.nsi)
add_custom_command(
    OUTPUT ${TOLVEX_INSTALLER}
    COMMAND ${TOLVEX_MAKENSIS} -V2 -INPUTCHARSET UTF8
            -DVERSION=${PROJECT_VERSION}
            -DPROGRAM=$<TARGET_FILE:tolvex>
            -DICON=${PROJECT_SOURCE_DIR}/app/icons/icon.ico
            -DOUTFILE=${TOLVEX_INSTALLER}
            ${tolvex_nsi}
    DEPENDS tolvex ${tolvex_nsi} ${PROJECT_SOURCE_DIR}/app/icons/icon.ico
    COMMENT "Building the installer tolvex-setup-${PROJECT_VERSION}.exe"
    VERBATIM)
add_custom_target(tolvex_installer DEPENDS ${TOLVEX_INSTALLER})
