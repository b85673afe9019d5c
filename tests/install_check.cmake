# SPDX-License-Identifier: GPL-2.0-or-later
# cmake --install into a fresh prefix: every file in its place, the man page whole.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/pelk bin/pelk-sim bin/pelk-replay share/man/man1/pelk.1.gz share/man/man1/pelk-sim.1.gz
          share/man/man1/pelk-replay.1.gz bin/pelk-check bin/pelk-check-sim share/man/man1/pelk-check.1.gz
          share/man/man1/pelk-check-sim.1.gz share/bash-completion/completions/pelk-check
          share/bash-completion/completions/pelk-check-sim
          share/bash-completion/completions/pelk share/bash-completion/completions/pelk-sim
          lib/udev/rules.d/60-pelk.rules share/doc/pelk/examples/blink2313.bin
          share/doc/pelk/copyright share/doc/pelk/changelog.gz share/locale/en/LC_MESSAGES/pelk.mo)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The installed program finds its catalogue below the prefix: English on request. In
# /usr/bin the file "locale" beside it is the locale program, and is no catalogue folder.
file(WRITE "${PREFIX}/bin/locale" "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PELK_LANG=en "${PREFIX}/bin/pelk-sim" --help
  OUTPUT_VARIABLE help RESULT_VARIABLE rc)
string(FIND "${help}" "Usage: pelk-sim  chip  file_name  mode  operations" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "the installed pelk-sim with PELK_LANG=en (${rc}) does not write English: ${help}")
endif()
file(REMOVE "${PREFIX}/bin/locale")
# The system-wide configuration belongs to the Debian package alone.
if(EXISTS "${PREFIX}/etc")
  message(FATAL_ERROR "cmake --install wrote ${PREFIX}/etc")
endif()
# The trace replayer and its page, where the build has them.
if(EXISTS "${BUILD}/pelk-replay")
  foreach(f bin/pelk-replay share/man/man1/pelk-replay.1.gz)
    if(NOT EXISTS "${PREFIX}/${f}")
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
endif()
foreach(link share/man/man1/pelk-sim.1.gz share/bash-completion/completions/pelk-sim
             share/man/man1/pelk-check-sim.1.gz share/bash-completion/completions/pelk-check
             share/bash-completion/completions/pelk-check-sim)
  if(NOT IS_SYMLINK "${PREFIX}/${link}")
    message(FATAL_ERROR "not a link: ${link}")
  endif()
endforeach()
execute_process(COMMAND gzip -dc "${PREFIX}/share/man/man1/pelk.1.gz" OUTPUT_VARIABLE man RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed man page does not unpack")
endif()
foreach(word ".SH NAME" ".SH SYNOPSIS" ".SH DESCRIPTION" ".SH OPERATIONS" ".SH MODES" ".SH FILES"
             ".SH ENVIRONMENT" ".SH EXIT STATUS" ".SH EXAMPLES" ".SH SEE ALSO"
             "PARPORT=" "PELK_INI" "PELK_CHARSET" "PELK_LANG" "PELK_VCD" "PELK_TRACE" "PELK_SIM_SOCKET" "XDG_CONFIG_HOME")
  string(FIND "${man}" "${word}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the man page lacks ${word}")
  endif()
endforeach()
execute_process(COMMAND gzip -dc "${PREFIX}/share/man/man1/pelk-replay.1.gz" OUTPUT_VARIABLE man RESULT_VARIABLE rc)
foreach(word ".SH SYNOPSIS" ".SH OPTIONS" ".SH EXIT STATUS" ".SH EXAMPLES")
  string(FIND "${man}" "${word}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the pelk-replay page lacks ${word}")
  endif()
endforeach()
