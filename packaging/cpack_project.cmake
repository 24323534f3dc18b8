# Read by cpack before it packs: what it would otherwise take from the machine.
if(CPACK_PAYROLL_NOT_PACKED)
  message(FATAL_ERROR "${CPACK_PAYROLL_NOT_PACKED}")
endif()
# Archive members are dated SOURCE_DATE_EPOCH, or the changelog's date.
include(${CPACK_PAYROLL_SOURCE_DIR}/packaging/source_date_epoch.cmake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PAYROLL_SOURCE_DATE_EPOCH}")
endif()
# pack.py puts the packages where cpack was told to; cpack's own record of
# what it staged (PACKAGE.json) goes into its work folder.
set(CPACK_PAYROLL_PUBLISH_DIR "${CPACK_PACKAGE_DIRECTORY}")
set(CPACK_PACKAGE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/records")
# A standalone program embeds its runtime: only the pinned one goes out.
if(CPACK_PAYROLL_STATIC)
  execute_process(COMMAND ${CPACK_PAYROLL_PYTHON} -B ${CPACK_PAYROLL_SOURCE_DIR}/packaging/pack.py
                          pin ${CPACK_PAYROLL_SOURCE_DIR}/packaging/runtime-pin.txt
                          ${CPACK_SYSTEM_NAME}
                          ${CPACK_PAYROLL_BINARY_DIR}/packaging/linked-packages.txt
                          ${CPACK_PACKAGE_VERSION}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "payroll ${CPACK_PACKAGE_VERSION} for ${CPACK_SYSTEM_NAME} is not packed "
                        "here: packaging/pack.py pin says why, above")
  endif()
endif()
