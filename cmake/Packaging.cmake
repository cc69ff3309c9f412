# The Debian package kelvane_<version>_amd64.deb, built with `cpack` in the
# build folder. It holds exactly what `cmake --install` puts into /usr; the
# state folder (/var/lib/kelvane) is the operator's and belongs to no package,
# so removing the package leaves the settings, the logs and the archives alone.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tarvosk)
set(CPACK_PACKAGE_CONTACT "Kelvane maintainers <kelvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "folder backup into dated ZIP archives, by hand or on a schedule")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Kelvane backs up chosen folders into dated ZIP archives, by hand or on a
schedule. A Qt console (kelvane) edits the file groups, the archive-name
pattern, the archiver (its own ZIP writer with an optional password, or an
external command-line archiver), the audit log and the schedule; the
scheduler service (kelvanesched) starts the console at the scheduled times.
kelvane-zip and kelvane-sc are the command-line tools.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "unzip, p7zip-full")
# What the window loads at run time rather than links: Qt's own Russian texts
# for the standard buttons and dialogs, and the SVG plugins that draw the
# buttons' icons. dpkg-shlibdeps cannot see these; it adds the linked
# libraries to them. Without dpkg-shlibdeps those are named by hand too
# (Debian 12's package names).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, libqt6svg6 (>= 6.4)")
find_program(KELVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KELVANE_FILE file)
if(KELVANE_DPKG_SHLIBDEPS AND KELVANE_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4)")
endif()
# Removing the package stops and unregisters a scheduler service that root
# installed, since its program goes away with the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
