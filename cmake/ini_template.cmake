# Lets the program write its own PELK.INI template beside itself, once, whatever the
# builder's environment names for the configuration or the console.
get_filename_component(dir "${PROGRAM}" DIRECTORY)
if(NOT EXISTS "${dir}/PELK.INI")
  set(ENV{PELK_INI} "")
  set(ENV{PELK_CHARSET} "")
  execute_process(COMMAND "${PROGRAM}" INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
endif()
