# Install-time part of the packaging: fills the install prefix's paths into
# the systemd unit, the sysusers.d and tmpfiles.d files and the environment
# file, so that "cmake --install --prefix P" gives files that name P.
# Expects KORD_PACKAGING (this folder), KORD_WORK (a scratch folder of the
# build), KORD_BINDIR_REL, KORD_LIBEXECDIR_REL and
# KORD_DATADIR_REL (install directories relative to the prefix).

set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")
# The system prefixes keep configuration and state outside themselves, as the
# GNU layout has it.
if(prefix STREQUAL "/usr" OR prefix STREQUAL "")
  set(etc "/etc")
  set(var "/var")
else()
  set(etc "${prefix}/etc")
  set(var "${prefix}/var")
endif()
set(KORD_BINDIR "${prefix}/${KORD_BINDIR_REL}")
set(KORD_PLOTDIR "${prefix}/${KORD_LIBEXECDIR_REL}/kordpq")
set(KORD_DATADIR "${prefix}/${KORD_DATADIR_REL}/kordpq")
set(KORD_SYSCONFDIR "${etc}/kordpq")
set(KORD_SPOOLDIR "${var}/spool/kordpq")

# A folder of its own, so that two installs from one build can run at once.
string(RANDOM LENGTH 12 run)
set(work "${KORD_WORK}/${run}")
file(MAKE_DIRECTORY "${work}/systemd" "${work}/sysusers.d" "${work}/tmpfiles.d")
configure_file("${KORD_PACKAGING}/kordpqd.service" "${work}/systemd/kordpqd.service" @ONLY)
configure_file("${KORD_PACKAGING}/sysusers.d/kordpq.conf" "${work}/sysusers.d/kordpq.conf" @ONLY)
configure_file("${KORD_PACKAGING}/tmpfiles.d/kordpq.conf" "${work}/tmpfiles.d/kordpq.conf" @ONLY)
configure_file("${KORD_PACKAGING}/kord_env.dat" "${work}/kord_env.dat" @ONLY)

file(INSTALL "${work}/systemd/kordpqd.service" DESTINATION "${prefix}/lib/systemd/system")
file(INSTALL "${work}/sysusers.d/kordpq.conf" DESTINATION "${prefix}/lib/sysusers.d")
file(INSTALL "${work}/tmpfiles.d/kordpq.conf" DESTINATION "${prefix}/lib/tmpfiles.d")
file(INSTALL "${work}/kord_env.dat" DESTINATION "${KORD_DATADIR}")
# The configuration itself is the administrator's once it exists.
if(NOT EXISTS "$ENV{DESTDIR}${KORD_SYSCONFDIR}/kord_env.dat")
  file(INSTALL "${work}/kord_env.dat" DESTINATION "${KORD_SYSCONFDIR}")
endif()
file(REMOVE_RECURSE "${work}")
