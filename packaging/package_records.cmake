# Run by cpack (CPack's External generator) once it has staged the install
# tree: pack.py writes the package from it, its SBOM (PACKAGE.cdx.json,
# CycloneDX 1.6) and its buildinfo (PACKAGE.buildinfo, in Debian's format),
# and puts them with its .sha256 in the package directory once all of them
# are complete.
cmake_minimum_required(VERSION 3.25)

# What the buildinfo names: the tools, and everything that they depend on.
set(tools ${CPACK_PAYROLL_COMPILER} ${CPACK_PAYROLL_LINKER} ${CPACK_PAYROLL_RC_COMPILER}
          ${CMAKE_COMMAND} ${CPACK_PAYROLL_MAKE} ${CPACK_PAYROLL_PYTHON} gzip dpkg-query
          apt-cache)
if(CPACK_PAYROLL_FORMAT STREQUAL "deb")
  list(APPEND tools dpkg-deb dpkg-shlibdeps)
endif()
list(TRANSFORM tools PREPEND "tool=")
# Each setting is an argument of its own, KEY=VALUE: quoted here, it reaches
# pack.py as it is, whatever quotes, semicolons or other characters the value
# holds.
execute_process(
  COMMAND ${CPACK_PAYROLL_PYTHON} -B ${CPACK_PAYROLL_SOURCE_DIR}/packaging/pack.py package
          ${tools} "format=${CPACK_PAYROLL_FORMAT}" "name=${CPACK_PACKAGE_FILE_NAME}"
          "architecture=${CPACK_PAYROLL_ARCHITECTURE}" "directory=${CPACK_PAYROLL_PUBLISH_DIR}"
          "staging=${CPACK_TEMPORARY_DIRECTORY}" "build_dir=${CPACK_PAYROLL_BINARY_DIR}"
          "static=${CPACK_PAYROLL_STATIC}"
          "linked_files=${CPACK_PAYROLL_BINARY_DIR}/packaging/linked-files.txt"
          "licences=${CPACK_PAYROLL_SOURCE_DIR}/packaging/source-licences.txt"
          "compiler=${CPACK_PAYROLL_COMPILER}" "linker=${CPACK_PAYROLL_LINKER}"
          "cmake=${CMAKE_COMMAND}" "publisher=${CPACK_PAYROLL_PUBLISHER}"
          "contact=${CPACK_PAYROLL_CONTACT}" "homepage=${CPACK_PAYROLL_HOMEPAGE}"
          "holders=${CPACK_PAYROLL_COPYRIGHT_HOLDERS}" "version=${CPACK_PACKAGE_VERSION}"
          "description=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}"
          "details=${CPACK_PACKAGE_DESCRIPTION}"
          # cpack_project.cmake has set SOURCE_DATE_EPOCH, the date of every file.
          "date=$ENV{SOURCE_DATE_EPOCH}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CPACK_PACKAGE_FILE_NAME} could not be packed")
endif()
