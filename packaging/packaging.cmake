# Installed extras and the Debian package. The programs install themselves (src/, tools/); the
# help documents come from docs/.

install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantorctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(VANTOR_GUI)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantorm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantorctl.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantorctl)
if(VANTOR_GUI)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantor-manager.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/src/ui/icons/vantor-manager.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()

set(CPACK_PACKAGE_NAME vantor-manager)
set(CPACK_PACKAGE_VENDOR "Vantor Manager maintainers")
set(CPACK_PACKAGE_CONTACT "Vantor Manager maintainers <vantor-manager@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "management console for Vantor terminal servers")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Finds, groups, configures and watches Vantor terminal servers over their UDP management\n"
  "protocol. Contains the desktop console vantorm, the command-line tool vantorctl and the\n"
  "device simulator vantor-sim.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY vantor-manager)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Library packages come from the programs' own links (dpkg-shlibdeps): the chart module with the
# OpenGL modules it needs, and Qt's GUI library with its X11 platform plugin. What they load at
# run time is named here: Qt's VNC platform plugin, the Chinese font, Qt's Chinese texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(VANTOR_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")
endif()
include(CPack)
