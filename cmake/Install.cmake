# What `cmake --install` puts under the prefix, and the Debian package CPack
# makes of it. The program embeds its documents and its page, so the
# executable is all it needs at run time; the rest is for the desktop (menu
# entry, icons), the manual and the shell.
include(GNUInstallDirs)

set(VELTO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(VELTO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velto-slice)

# Debian wants the manual page and the changelog gzipped at the highest
# level without a time stamp (-n), so that two builds give the same bytes.
configure_file(${VELTO_PACKAGING_DIR}/changelog.Debian.in
               ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(VELTO_GZIPPED "")
foreach(pair "velto-slice.1|${VELTO_PACKAGING_DIR}/velto-slice.1"
             "changelog.Debian|${CMAKE_BINARY_DIR}/packaging/changelog.Debian")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  set(gz ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9 -n -c ${source} > ${gz}
    DEPENDS ${source} VERBATIM)
  list(APPEND VELTO_GZIPPED ${gz})
endforeach()
add_custom_target(velto-slice-docs DEPENDS ${VELTO_GZIPPED})
add_dependencies(velto-slice velto-slice-docs)

install(TARGETS velto-slice RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELTO_PACKAGING_DIR}/velto-slice.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${VELTO_PACKAGING_DIR}/icons/velto-slice-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
          RENAME velto-slice.png)
endforeach()
install(FILES ${VELTO_PACKAGING_DIR}/icons/velto-slice.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_BINARY_DIR}/packaging/velto-slice.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VELTO_PACKAGING_DIR}/velto-slice.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME velto-slice)
install(FILES ${VELTO_PACKAGING_DIR}/copyright
              ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${VELTO_DOC_DIR})

# The Debian package: `make package` at the top level (a Release build of
# its own, then cpack and lintian).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velto-slice)
set(CPACK_PACKAGE_VERSION ${VELTO_SLICE_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${VELTO_SLICE_DEB_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "velto Slice developers <maintainers@velto-slice.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut large raster map mosaics into web-map tiles")
# CPack puts the summary on the first line itself: this is the long text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "velto Slice cuts a georeferenced mosaic of large raster images (PNG or JPEG,
named by row and column) into a web-map tile pyramid: a folder of XYZ tiles,
or one MBTiles or PMTiles archive, of PNG or WebP tiles, with a preview page.
Corners may be given in WGS 84, CGCS2000, GCJ-02 or BD-09.
.
It has a desktop window (GTK and WebKitGTK), a browser mode served on the
loopback interface and commands to cut and preview maps from a terminal.")
# Dependencies come from what the executable links, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's WebKit draws through Mesa (only a recommended package of
# WebKitGTK); xdg-open opens folders and browser mode's page.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
