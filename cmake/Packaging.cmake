# The Debian package: `cpack -G DEB` in the build folder turns what
# `cmake --install` installs into skerrypull_<version>_<arch>.deb, installed
# under /usr.

# Files only a Debian package carries: the copyright file and the changelog in
# Debian's format. They belong to a component of their own, left out of a plain
# `cmake --install`.
find_program(SKERRYPULL_GZIP gzip REQUIRED)
set(skerrypull_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_command(OUTPUT ${skerrypull_changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/debian/changelog ${skerrypull_changelog}
    COMMAND ${SKERRYPULL_GZIP} -9nf ${skerrypull_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/debian/changelog
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
add_custom_target(skerrypull_debian_changelog ALL DEPENDS ${skerrypull_changelog}.gz)
# With no Debian revision in its version the package is a native one, whose
# changelog Debian names changelog.gz.
install(FILES
        ${PROJECT_SOURCE_DIR}/resources/debian/copyright
        ${skerrypull_changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/skerrypull
    COMPONENT debian
    EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skerrypull)
set(CPACK_PACKAGE_VENDOR Tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tolvane <skerrypull@tolvane.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mirror folders from FTP and FTPS servers on a schedule")
set(CPACK_PACKAGE_DESCRIPTION [[
Skerrypull keeps local copies of folders on FTP and explicit-FTPS servers up
to date. It only ever downloads: nothing on a server is changed. Each job
names a server, a remote folder and a local folder, what to transfer, whether
local files that have left the server are removed, and a schedule.

Downloads go through temporary files that are checked before they replace
anything, so a broken transfer never damages the copy you have.

The package holds the desktop program skerrypull, and skerrypull-cli, which
lists, runs, tests and schedules the same jobs without a window, with a
systemd user unit that runs the schedules in the background.]])

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The whole install, then the Debian-only files.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tolvane.example.com)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the programs link come from dpkg-shlibdeps. What Qt and
# QtKeychain load at run time it cannot see: the history's SQLite driver, the
# window's platform plugins, and the libsecret through which passwords reach the
# desktop's keyring.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins, libsecret-1-0")

include(CPack)
