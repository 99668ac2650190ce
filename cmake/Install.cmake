# Installing like a Linux program: one program folder with the client, the
# service, the redirect module, tarnwick-run, data/ and bat/ side by side (the
# start-up finds data/ beside the executable, the install script the module),
# commands on the PATH, a desktop entry and an icon.
#
#   cmake --install build --prefix /usr/local
#   scripts/package.sh                # tarnwick_<version>_<arch>.deb from a Release build
include(GNUInstallDirs)

set(TW_PROGRAM_FOLDER "lib/tarnwick")  # a program folder, not a library folder

install(TARGETS tarnwick tarnwicksvr tarnwick-run RUNTIME DESTINATION "${TW_PROGRAM_FOLDER}")
install(TARGETS tarnwick-redirect LIBRARY DESTINATION "${TW_PROGRAM_FOLDER}" NAMELINK_SKIP)
install(DIRECTORY "${TARNWICK_RUNTIME_DIR}/data" DESTINATION "${TW_PROGRAM_FOLDER}")
install(DIRECTORY "${TARNWICK_RUNTIME_DIR}/bat" DESTINATION "${TW_PROGRAM_FOLDER}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The commands on the PATH: relative links into the program folder.
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/install")
foreach(command tarnwick tarnwick-run)
    file(RELATIVE_PATH TW_LINK_TARGET "/${CMAKE_INSTALL_BINDIR}" "/${TW_PROGRAM_FOLDER}/${command}")
    set(TW_COMMAND_LINK "${CMAKE_BINARY_DIR}/install/${command}")
    file(CREATE_LINK "${TW_LINK_TARGET}" "${TW_COMMAND_LINK}" SYMBOLIC)
    install(FILES "${TW_COMMAND_LINK}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
endforeach()

configure_file("${CMAKE_SOURCE_DIR}/cmake/tarnwick.desktop.in" "${CMAKE_BINARY_DIR}/install/tarnwick.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/install/tarnwick.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${TARNWICK_RUNTIME_DIR}/data/images/icon.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps"
    RENAME tarnwick.png)

set(CPACK_PACKAGE_NAME "tarnwick")
set(CPACK_PACKAGE_VENDOR "Pellham Software")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_SUPPORT_EMAIL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop proxy client with a local redirect service")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Web pages (Help, Homepage, the download page) open through xdg-open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# Programs without their debug information, as Debian packages ship them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
include(CPack)
