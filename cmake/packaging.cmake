# Install rules and the Debian package. `cmake --install build/release --prefix DIR` lays out the
# same tree as the package: the binary, its man page, the systemd unit, the bash completion, and
# under the doc directory the README, the copyright, the changelog and the examples (environment
# file, nginx site, Caddyfile). `cpack -G DEB` in the release build turns it into stowlet_<version>_<arch>.deb.
include(GNUInstallDirs)

set(STOWLET_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# Relative to the prefix: the package's prefix /usr gives /usr/lib/systemd/system, which systemd
# reads on Debian 12 (/lib is /usr/lib there); any other prefix keeps the unit inside the prefix.
set(STOWLET_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Directory of the systemd unit, relative to the install prefix")

# Debian wants man pages and changelogs compressed with gzip -9n (no name, no time stamp), so the
# compressed files are the same on every build.
string(TIMESTAMP STOWLET_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${STOWLET_PACKAGING_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
# The man page names the version in its footer.
configure_file(${STOWLET_PACKAGING_DIR}/stowlet.1.in ${PROJECT_BINARY_DIR}/packaging/stowlet.1 @ONLY)
set(compressed_docs)
foreach(doc ${PROJECT_BINARY_DIR}/packaging/stowlet.1 ${PROJECT_BINARY_DIR}/packaging/changelog)
  get_filename_component(name ${doc} NAME)
  set(output ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${doc} > ${output}
    DEPENDS ${doc}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND compressed_docs ${output})
endforeach()
add_custom_target(stowlet_docs ALL DEPENDS ${compressed_docs})

install(TARGETS stowlet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# As dh_strip does: the compiler's .comment notes are of no use in the installed binary.
if(CMAKE_OBJCOPY)
  install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/stowlet\")")
endif()
install(FILES ${PROJECT_BINARY_DIR}/packaging/stowlet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${STOWLET_PACKAGING_DIR}/stowlet.service DESTINATION ${STOWLET_SYSTEMD_UNIT_DIR})
# bash-completion loads a command's completion from here the first time it is completed.
install(FILES ${STOWLET_PACKAGING_DIR}/bash-completion/stowlet
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${STOWLET_PACKAGING_DIR}/debian/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${STOWLET_PACKAGING_DIR}/stowlet.env DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${STOWLET_PACKAGING_DIR}/nginx/stowlet.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME nginx-stowlet.conf)
install(FILES ${STOWLET_PACKAGING_DIR}/caddy/Caddyfile DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package. Depends is computed by dpkg-shlibdeps from the binary's libraries.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE STOWLET_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT STOWLET_DEB_ARCH)
  set(STOWLET_DEB_ARCH amd64)
endif()
set(STOWLET_DEB_FILE "${PROJECT_NAME}_${PROJECT_VERSION}_${STOWLET_DEB_ARCH}.deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The stowlet developers <hello@stowlet.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collects links to read later and publishes them as an Atom feed")
set(CPACK_PACKAGE_DESCRIPTION "\
stowlet is a small self-hosted service for one person. A bookmarklet, a
script or a phone shortcut posts a link together with a private token;
stowlet fetches the page, takes its title, description and author, and
appends an entry to one Atom feed file, which any feed reader can follow
at a secret address.
.
The package runs stowlet as a sandboxed systemd service on 127.0.0.1:8001,
with two fresh tokens written to /etc/stowlet/stowlet.env on first install
and the feed kept in /var/lib/stowlet.")
# No Homepage field: the project has no public home page yet.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME ${STOWLET_DEB_FILE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${STOWLET_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# HTTPS page fetches verify certificates against the system's trust store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${STOWLET_PACKAGING_DIR}/debian/postinst
    ${STOWLET_PACKAGING_DIR}/debian/prerm
    ${STOWLET_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
