# Lets the program write its own PELK.INI template beside itself, once.
get_filename_component(dir "${PROGRAM}" DIRECTORY)
if(NOT EXISTS "${dir}/PELK.INI")
  execute_process(COMMAND "${PROGRAM}" INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
endif()
