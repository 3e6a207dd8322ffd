# The Debian packages: `cpack -G DEB` in the build folder turns the two install
# components into two packages, installed under /usr:
#   skerrypull-cli_<version>_<arch>.deb  (component cli) the command line, its
#       systemd units and the manual pages of both it and the settings file; no
#       graphical library, so that it fits a server;
#   skerrypull_<version>_<arch>.deb      (component window) the desktop
#       program, its desktop entry, icons and manual page, on top of
#       skerrypull-cli of the same version.

# Files only a Debian package carries: the copyright file and the changelog in
# Debian's format, in each package's documentation folder. They are left out of
# a plain `cmake --install`.
find_program(SKERRYPULL_GZIP gzip REQUIRED)
set(skerrypull_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_command(OUTPUT ${skerrypull_changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/debian/changelog ${skerrypull_changelog}
    COMMAND ${SKERRYPULL_GZIP} -9nf ${skerrypull_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/debian/changelog
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
add_custom_target(skerrypull_debian_changelog ALL DEPENDS ${skerrypull_changelog}.gz)
# With no Debian revision in its version a package is a native one, whose
# changelog Debian names changelog.gz.
foreach(component_and_package cli:skerrypull-cli window:skerrypull)
    string(REPLACE ":" ";" component_and_package ${component_and_package})
    list(GET component_and_package 0 component)
    list(GET component_and_package 1 package)
    install(FILES
            ${PROJECT_SOURCE_DIR}/resources/debian/copyright
            ${skerrypull_changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
        COMPONENT ${component}
        EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skerrypull)
set(CPACK_PACKAGE_VENDOR Tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tolvane <skerrypull@tolvane.example.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# One package per component; each component's install includes its
# documentation files above.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME skerrypull-cli)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME skerrypull)
# Both come from the one source the changelog names.
set(CPACK_DEBIAN_PACKAGE_SOURCE skerrypull)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tolvane.example.com)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package's first line is its own summary.
set(CPACK_DEBIAN_CLI_DESCRIPTION [[mirror folders from FTP and FTPS servers on a schedule (command line)
Skerrypull keeps local copies of folders on FTP and explicit-FTPS servers up
to date. It only ever downloads: nothing on a server is changed. Each job
names a server, a remote folder and a local folder, what to transfer, whether
local files that have left the server are removed, and a schedule.

Downloads go through temporary files that are checked before they replace
anything, so a broken transfer never damages the copy you have.

This package holds skerrypull-cli, which adds, edits, lists, runs, tests and
schedules jobs without a window, and systemd units that run the schedules in
the background: for a user, and for the whole system as the user skerrypull.
It needs no graphical library.]])
set(CPACK_DEBIAN_WINDOW_DESCRIPTION [[mirror folders from FTP and FTPS servers on a schedule (desktop program)
Skerrypull keeps local copies of folders on FTP and explicit-FTPS servers up
to date. It only ever downloads: nothing on a server is changed. Each job
names a server, a remote folder and a local folder, what to transfer, whether
local files that have left the server are removed, and a schedule.

This package holds the desktop program skerrypull, which shows the jobs, their
progress on a status panel, their history and an activity log. It works on
the same settings as skerrypull-cli.]])

# The libraries the programs link come from dpkg-shlibdeps. What Qt and
# QtKeychain load at run time it cannot see: the history's SQLite driver, the
# window's platform plugins, and the libsecret through which passwords reach the
# desktop's keyring. Without a keyring the command line still reads passwords
# from a file, a command or the settings file, so it only recommends libsecret.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "libsecret-1-0")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "skerrypull-cli (= ${PROJECT_VERSION}), libqt6sql6-sqlite, qt6-qpa-plugins, libsecret-1-0")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")

# The system unit's user and state folder (see resources/CMakeLists.txt).
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/debian/skerrypull-cli/postinst)

include(CPack)
