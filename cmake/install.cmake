# SPDX-License-Identifier: GPL-2.0-or-later
# What `cmake --install` and the Debian package put where: the programs, their man
# pages (gzipped, pelk-sim's a link to pelk's), bash completion, the udev rule of the
# parallel ports and the sample image.
include(GNUInstallDirs)

# The package's maintainer: PELK_MAINTAINER, by default the one Debian's own tools take
# (DEBFULLNAME, DEBEMAIL), else the project's maintainers.
set(PELK_DEFAULT_MAINTAINER "Seed ee3867d3 maintainers <maintainers@users.noreply.c-seed-ee3867d3.example>")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(PELK_DEFAULT_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(PELK_DEFAULT_MAINTAINER "$ENV{DEBEMAIL}")
  endif()
endif()
set(PELK_MAINTAINER "${PELK_DEFAULT_MAINTAINER}" CACHE STRING "the Debian package's maintainer: Name <address>")
set(CPACK_PACKAGE_CONTACT "${PELK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELK_MAINTAINER}")

set(PELK_PROGRAMS pelk pelk-sim pelk-check pelk-check-sim)
if(TARGET pelk-replay)
  list(APPEND PELK_PROGRAMS pelk-replay)
endif()
install(TARGETS ${PELK_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Each doc/NAME.1 as NAME.1.gz (gzip -n: the same bytes from every build).
find_program(GZIP gzip REQUIRED)
file(GLOB PELK_MANPAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*.1)
set(PELK_MAN_GZ)
foreach(page ${PELK_MANPAGES})
  get_filename_component(name ${page} NAME)
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP} -9nc ${page} > ${gz}
    DEPENDS ${page} VERBATIM)
  list(APPEND PELK_MAN_GZ ${gz})
endforeach()
add_custom_target(manpages ALL DEPENDS ${PELK_MAN_GZ})
install(FILES ${PELK_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Links made in the build folder and installed as links.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/links)
file(CREATE_LINK pelk.1.gz ${CMAKE_BINARY_DIR}/links/pelk-sim.1.gz SYMBOLIC)
file(CREATE_LINK pelk ${CMAKE_BINARY_DIR}/links/pelk-sim SYMBOLIC)
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/doc/pelk-sim.1)
  install(FILES ${CMAKE_BINARY_DIR}/links/pelk-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# pelk-check-sim shares pelk-check's page; both share pelk's completion script.
file(CREATE_LINK pelk-check.1.gz ${CMAKE_BINARY_DIR}/links/pelk-check-sim.1.gz SYMBOLIC)
file(CREATE_LINK pelk ${CMAKE_BINARY_DIR}/links/pelk-check SYMBOLIC)
file(CREATE_LINK pelk ${CMAKE_BINARY_DIR}/links/pelk-check-sim SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/links/pelk-check-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(PELK_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES dist/pelk.bash-completion DESTINATION ${PELK_COMPLETIONS} RENAME pelk)
install(FILES ${CMAKE_BINARY_DIR}/links/pelk-sim ${CMAKE_BINARY_DIR}/links/pelk-check
              ${CMAKE_BINARY_DIR}/links/pelk-check-sim DESTINATION ${PELK_COMPLETIONS})

# Below the prefix, as udev reads it from /usr/lib/udev/rules.d in the package.
install(FILES dist/60-pelk.rules DESTINATION lib/udev/rules.d)

install(FILES examples/blink2313.bin DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

foreach(mo ${PELK_MO})
  get_filename_component(dir ${mo} DIRECTORY)
  get_filename_component(dir ${dir} DIRECTORY)
  get_filename_component(lang ${dir} NAME)
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()

# The copyright file (machine-readable) and the changelog, as a Debian package has them
# in its documentation folder (a native package: changelog.gz).
configure_file(dist/deb/copyright.in ${CMAKE_BINARY_DIR}/deb/copyright @ONLY)
configure_file(dist/deb/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.gz
  COMMAND ${GZIP} -9nc ${CMAKE_BINARY_DIR}/deb/changelog > ${CMAKE_BINARY_DIR}/deb/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB in the build folder: pelk_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME pelk)
set(CPACK_PACKAGE_VERSION ${PELK_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "device programmer for Atmel AVR and MCS-51 chips on the parallel port")
set(CPACK_PACKAGE_DESCRIPTION "pelk programs, reads, verifies and erases the program and data memory
of Atmel AVR (AT90S, ATmega103/603) and MCS-51 (AT89C, AT89S)
microcontrollers, and sets their lock and fuse bits, through a passive latch
adapter on the PC parallel port, in high-voltage parallel and serial mode;
today's serial AVR parts through the part data of /etc/avrdude.conf. Beside its
own command line it takes the -p PART -U memory:op:file options of AVR build
recipes. pelk-sim is the same program on a virtual adapter, a pin-level model of the
board and of the chip. pelk-check lists the parallel ports and checks the
adapter through its loopback before a first run.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# avrdude for its part data: /etc/avrdude.conf names the AVR parts beyond the built-in table.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "avrdude, sigrok-cli, pulseview")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/dist/deb/postinst ${CMAKE_SOURCE_DIR}/dist/deb/postrm
  ${CMAKE_SOURCE_DIR}/dist/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The system-wide configuration: the program's own template, in the Debian package only
# (a conffile: the package never overwrites what the administrator changed).
install(FILES ${CMAKE_BINARY_DIR}/etc/PELK.INI DESTINATION /etc/pelk COMPONENT conffiles EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};pelk;ALL;/;${CMAKE_BINARY_DIR};pelk;conffiles;/")
include(CPack)
