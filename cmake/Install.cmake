# Installing and packaging. The programs go to bin, their read-only resources to
# share/kestrel (found there beside the installed binary), and the desktop's menu entry,
# icons, AppStream data and the man page to their usual places. CPack makes the .deb.
include(GNUInstallDirs)

set(KESTREL_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/kestrel)
set(KESTREL_BIN ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

install(TARGETS kestrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KESTREL_BIN}/CityInfo.dat data/linux/Tessera.ini DESTINATION ${KESTREL_SHARE_DIR})
install(DIRECTORY ${KESTREL_BIN}/weather DESTINATION ${KESTREL_SHARE_DIR} OPTIONAL)
configure_file(data/linux/kestrel-cli.1.in ${CMAKE_BINARY_DIR}/linux/kestrel-cli.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/linux/kestrel-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET kestrel-gui)
  install(TARGETS kestrel-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KESTREL_BIN}/WinImg.dat DESTINATION ${KESTREL_SHARE_DIR})
  install(DIRECTORY ${KESTREL_BIN}/help DESTINATION ${KESTREL_SHARE_DIR})
  install(FILES data/linux/org.kestrel.Kestrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(data/linux/org.kestrel.Kestrel.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/linux/org.kestrel.Kestrel.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/linux/org.kestrel.Kestrel.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${KESTREL_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the offline map data of a phone's navigation app up to date")
set(CPACK_PACKAGE_DESCRIPTION "Kestrel identifies a phone attached as a removable disk, asks the vendor's
web service which map packages exist for its navigation engine, downloads the chosen
packages with resume and unpacks them onto the phone. kestrel is the desktop program,
kestrel-cli the same from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrel developers <kestrel@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Library dependencies come from dpkg-shlibdeps; what it cannot see is named here:
# the CA store for HTTPS, and for the desktop program Qt's platform plugins and a font
# with Chinese glyphs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
if(TARGET kestrel-gui)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
  # xdg-open hands the help page to the desktop's browser
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, xdg-utils")
endif()
# The eject asks the system's disk service; without it the eject says so and does nothing.
if(CPACK_DEBIAN_PACKAGE_RECOMMENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", udisks2")
else()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2")
endif()
include(CPack)
