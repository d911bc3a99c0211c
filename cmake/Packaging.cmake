# The Debian package, built by `cpack -G DEB` from the `cmake --install` rules: the program, its
# desktop launcher, icons and AppStream file, its manual page, bash completion and systemd user
# unit; library dependencies found by dpkg-shlibdeps.

# What a terminal user finds: "man Duzizurad", completion of its options and task names, and
# "systemctl --user enable --now zirorori".
set(ZR_RESOURCES ${PROJECT_SOURCE_DIR}/src/app/resources)
install(FILES ${ZR_RESOURCES}/Duzizurad.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZR_RESOURCES}/Duzizurad.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME Duzizurad)
# /usr/lib/systemd/user for the package, /usr/local/lib/systemd/user for a copy installed there:
# systemd looks for user units in both.
install(FILES ${ZR_RESOURCES}/zirorori.service DESTINATION lib/systemd/user)
set(ZR_PACKAGE_CONTACT "Zirorori <zirorori@example.org>"
    CACHE STRING "Maintainer of the Debian package (name and e-mail)")

set(CPACK_PACKAGE_NAME zirorori)
set(CPACK_PACKAGE_VENDOR Zirorori)
set(CPACK_PACKAGE_CONTACT "${ZR_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lance des lignes de commande à heures fixes")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Zirorori se tient dans la zone de notification et lance des lignes de\n"
    "commande à heures fixes, tous les jours ou certains jours de la semaine.\n"
    "Ses tâches et son journal sont gardés dans ~/.local/share/zirorori.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own menus and dialogs in French; added to the libraries dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-translations-l10n)
# Packaging needs the program only (scripts/package.sh builds it), not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
