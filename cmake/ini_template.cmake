# SPDX-License-Identifier: GPL-2.0-or-later
# Lets the program write its own PELK.INI template at INI (beside itself when INI is not
# given), once, whatever the builder's environment names for the console or its language.
if(NOT INI)
  get_filename_component(dir "${PROGRAM}" DIRECTORY)
  set(INI "${dir}/PELK.INI")
endif()
if(NOT EXISTS "${INI}")
  get_filename_component(folder "${INI}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  set(ENV{PELK_INI} "${INI}")
  set(ENV{PELK_CHARSET} "")
  set(ENV{PELK_LANG} "")  # the remarks Russian, as the package ships them
  execute_process(COMMAND "${PROGRAM}" INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
endif()
