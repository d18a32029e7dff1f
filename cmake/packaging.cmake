# Install rules and the Debian package (`cpack -G DEB` in the build folder).
# Included at the end of the top-level list so that every target is known here.
include(GNUInstallDirs)

set(tolvex_root ${CMAKE_CURRENT_LIST_DIR}/..)
set(tolvex_app_id com.tolvex.app)
set(tolvex_icons ${tolvex_root}/app/icons)

# The program arrives with the platform backend; until then the package carries the rest.
if(TARGET tolvex)
    install(TARGETS tolvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${tolvex_root}/packaging/linux/${tolvex_app_id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${tolvex_root}/packaging/linux/${tolvex_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The hicolor theme at every rendered size. The sizes that exist only inside icon.ico are written
# out of it at build time, so the committed icon files stay the single source.
set(tolvex_unpacked_icons ${CMAKE_BINARY_DIR}/icons)
set(tolvex_ico_only_sides 16 24 48 64)
set(tolvex_unpacked_files)
foreach(side IN LISTS tolvex_ico_only_sides)
    list(APPEND tolvex_unpacked_files ${tolvex_unpacked_icons}/${side}x${side}.png)
endforeach()
add_custom_command(
    OUTPUT ${tolvex_unpacked_files}
    COMMAND ${Python3_EXECUTABLE} ${tolvex_root}/tools/make_icons.py
            --unpack-ico ${tolvex_icons}/icon.ico --output-dir ${tolvex_unpacked_icons}
    DEPENDS ${tolvex_root}/tools/make_icons.py ${tolvex_icons}/icon.ico
    COMMENT "Unpacking the icon sizes of icon.ico"
    VERBATIM)
# Everything the install rules take from the build; `cmake --build DIR --target
# tolvex_package_files` makes it before `cmake --install` or `cpack`.
add_custom_target(tolvex_package_files ALL DEPENDS ${tolvex_unpacked_files})
if(TARGET tolvex)
    add_dependencies(tolvex_package_files tolvex)
endif()

set(tolvex_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(side IN LISTS tolvex_ico_only_sides)
    install(FILES ${tolvex_unpacked_icons}/${side}x${side}.png
            DESTINATION ${tolvex_hicolor}/${side}x${side}/apps RENAME ${tolvex_app_id}.png)
endforeach()
install(FILES ${tolvex_icons}/32x32.png
        DESTINATION ${tolvex_hicolor}/32x32/apps RENAME ${tolvex_app_id}.png)
install(FILES ${tolvex_icons}/128x128.png
        DESTINATION ${tolvex_hicolor}/128x128/apps RENAME ${tolvex_app_id}.png)
install(FILES ${tolvex_icons}/128x128@2x.png
        DESTINATION ${tolvex_hicolor}/256x256/apps RENAME ${tolvex_app_id}.png)
install(FILES ${tolvex_icons}/tolvex.svg
        DESTINATION ${tolvex_hicolor}/scalable/apps RENAME ${tolvex_app_id}.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tolvex)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "La aplicacion web de Tolvex en una ventana propia del escritorio.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER Tolvex)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries the program loads, named outright so that the package states them even where
# dpkg-shlibdeps (which adds the rest, with versions) finds less.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0, libcurl4, libbrotli1, libidn2-0")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
