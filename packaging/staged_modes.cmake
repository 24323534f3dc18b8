# Run by cpack before it packs: every directory and program in the staged tree
# gets mode 0755 and every other file 0644, whatever the umask of whoever runs
# cpack, which the directories that install() and cpack make follow.
execute_process(COMMAND ${CPACK_PAYROLL_PYTHON} -B ${CPACK_PAYROLL_SOURCE_DIR}/packaging/pack.py
                        modes ${CPACK_TEMPORARY_DIRECTORY}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the staged files of ${CPACK_TEMPORARY_DIRECTORY} could not be given "
                      "their modes")
endif()
