# Read by cpack before it stages. strip stamps payroll.exe with
# SOURCE_DATE_EPOCH, as the linker did; pack puts the packages where cpack
# was told to, and cpack's PACKAGE.json goes into its work folder.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PAYROLL_SOURCE_DATE_EPOCH}")
endif()
set(CPACK_PAYROLL_PUBLISH_DIR "${CPACK_PACKAGE_DIRECTORY}")
set(CPACK_PACKAGE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/records")
