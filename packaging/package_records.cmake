# Run by cpack once it has staged the install tree: packaging/pack writes the
# package from it, with its SBOM, buildinfo and .sha256. Each argument is
# quoted, so that a path reaches it as it is.
execute_process(COMMAND ${CPACK_PAYROLL_PACK} "${CPACK_TEMPORARY_DIRECTORY}"
                        "${CPACK_PACKAGE_FILE_NAME}" "${CPACK_PAYROLL_PUBLISH_DIR}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CPACK_PACKAGE_FILE_NAME} could not be packed")
endif()
