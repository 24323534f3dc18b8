# Run by cpack after it has made a .tar.gz or a .zip: puts the members in order
# of their paths, which CPack takes from the file system in whatever order it
# lists them, and makes root their owner in place of whoever runs cpack. Runs
# before the checksum is taken.
cmake_minimum_required(VERSION 3.25)
if(NOT CPACK_PAYROLL_PYTHON)
  file(REMOVE ${CPACK_PACKAGE_FILES})
  message(FATAL_ERROR "the members of a .tar.gz or .zip package are put in order by "
                      "packaging/archive_members.py: Python 3 is needed")
endif()
execute_process(COMMAND ${CPACK_PAYROLL_PYTHON} -B
                        ${CPACK_PAYROLL_SOURCE_DIR}/packaging/archive_members.py
                        ${CPACK_PACKAGE_FILES}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${CPACK_PACKAGE_FILES})
  message(FATAL_ERROR "the members of ${CPACK_PACKAGE_FILES} could not be put in order")
endif()
