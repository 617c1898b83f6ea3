# The Debian package: `cmake --build build --target package` (or
# scripts/package.sh) makes build/hostmon_<version>_<arch>.deb with CPack.
include(GNUInstallDirs)

set(HOSTMON_PKG ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${HOSTMON_PKG})

# Man page and changelog carry the version and are compressed the way
# Debian wants them (gzip -9n: no name, no time stamp).
# Its OPTIONS section is the binary's own --help (scripts/man-options.sh).
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/hostmon.1 ${HOSTMON_PKG}/hostmon.1.in @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog ${HOSTMON_PKG}/changelog @ONLY)
add_custom_command(
  OUTPUT ${HOSTMON_PKG}/hostmon.1.gz ${HOSTMON_PKG}/changelog.gz
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/scripts/man-options.sh $<TARGET_FILE:hostmon>
          ${HOSTMON_PKG}/hostmon.1.in ${HOSTMON_PKG}/hostmon.1
  COMMAND gzip -9nc ${HOSTMON_PKG}/hostmon.1 > ${HOSTMON_PKG}/hostmon.1.gz
  COMMAND gzip -9nc ${HOSTMON_PKG}/changelog > ${HOSTMON_PKG}/changelog.gz
  DEPENDS ${HOSTMON_PKG}/hostmon.1.in ${HOSTMON_PKG}/changelog hostmon
          ${CMAKE_CURRENT_SOURCE_DIR}/scripts/man-options.sh)
add_custom_target(hostmon_docs ALL DEPENDS ${HOSTMON_PKG}/hostmon.1.gz ${HOSTMON_PKG}/changelog.gz)

install(TARGETS hostmon RUNTIME DESTINATION bin)
# Loaded only when a web configuration is named (TLS, passwords, rules).
install(TARGETS hostmon_access LIBRARY DESTINATION lib/hostmon)
install(FILES packaging/hostmon.service DESTINATION /lib/systemd/system)
install(FILES packaging/default DESTINATION /etc/default RENAME hostmon)
install(FILES packaging/web.yml DESTINATION /etc/hostmon)
# For fail2ban, which takes it once a jail names it (see the file).
install(FILES packaging/fail2ban/hostmon.conf DESTINATION /etc/fail2ban/filter.d)
install(FILES ${HOSTMON_PKG}/hostmon.1.gz DESTINATION share/man/man1)
install(FILES packaging/copyright DESTINATION share/doc/hostmon)
install(FILES ${HOSTMON_PKG}/changelog.gz DESTINATION share/doc/hostmon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hostmon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "hostmon developers <hostmon@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live condition of this host over HTTP, for dashboards and Prometheus")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "hostmon is a small HTTP service that reports the condition of the host it
 runs on: processor, memory, filesystems, network interfaces, GPUs, the
 container engine, a whole-system summary and external latency, as JSON,
 as a Prometheus exposition with the node exporter's metric names, and as a
 built-in dashboard page. It runs as a sandboxed systemd service on port 9292,
 on this host only until the operator opens it; TLS, bcrypt-hashed users
 and access rules come from a web configuration file in the node
 exporter's format.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# deb-systemd-helper and deb-systemd-invoke for the maintainer scripts;
# addgroup for the group that may read the TLS key; libsystemd0 for the
# systemd collector, opened at run time (dlopen), which the shared-library
# scan does not see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~), adduser, libsystemd0 (>= 240)")
# The tools the routes run: ip for interface addresses, ps for the busiest
# processes; the rest only where a host has them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iproute2, procps")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "docker.io | docker-ce-cli, prometheus, fail2ban")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
