# Read by cpack before it packs. strip, which it runs on the staged program,
# stamps payroll.exe as the linker does: with SOURCE_DATE_EPOCH, or the
# changelog's date, rather than the clock.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PAYROLL_SOURCE_DATE_EPOCH}")
endif()
# pack puts the packages where cpack was told to; cpack's own record of what
# it staged (PACKAGE.json) goes into its work folder.
set(CPACK_PAYROLL_PUBLISH_DIR "${CPACK_PACKAGE_DIRECTORY}")
set(CPACK_PACKAGE_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/records")
