# Run by cpack (CPack's External generator) once it has staged the install
# tree: packaging/pack writes the package from it, its SBOM (PACKAGE.cdx.json,
# CycloneDX 1.6) and its buildinfo (PACKAGE.buildinfo, in Debian's format),
# and puts them with its .sha256 in the package directory once all of them
# are complete. Each argument is quoted, so that a path reaches it as it is.
execute_process(COMMAND ${CPACK_PAYROLL_PACK} "${CPACK_TEMPORARY_DIRECTORY}"
                        "${CPACK_PACKAGE_FILE_NAME}" "${CPACK_PAYROLL_PUBLISH_DIR}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CPACK_PACKAGE_FILE_NAME} could not be packed")
endif()
