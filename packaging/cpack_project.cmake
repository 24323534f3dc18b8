# Read by cpack before it packs: what it would otherwise take from the machine.
if(CPACK_PAYROLL_NOT_PACKED)
  message(FATAL_ERROR "${CPACK_PAYROLL_NOT_PACKED}")
endif()
# Every member is dated SOURCE_DATE_EPOCH, or the changelog's date.
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PAYROLL_SOURCE_DATE_EPOCH}")
endif()
# pack puts the packages where cpack was told to; cpack's own record of what
# it staged (PACKAGE.json) goes into its work folder.
set(CPACK_PAYROLL_PUBLISH_DIR "${CPACK_PACKAGE_DIRECTORY}")
set(CPACK_PACKAGE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/records")
