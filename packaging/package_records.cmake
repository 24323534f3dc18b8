# Run by cpack after it has made a package, still in cpack's work folder:
# pack.py puts its members in order and gives them to root, writes its SBOM
# (PACKAGE.cdx.json, CycloneDX 1.6) and its buildinfo (PACKAGE.buildinfo, in
# Debian's format), and puts them with the package and its .sha256 in the
# package directory once all of them are complete.
cmake_minimum_required(VERSION 3.25)

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  # What the buildinfo names: the tools, and everything that they depend on.
  set(tools ${CPACK_PAYROLL_COMPILER} ${CPACK_PAYROLL_LINKER} ${CPACK_PAYROLL_RC_COMPILER}
            ${CMAKE_COMMAND} ${CPACK_PAYROLL_MAKE} ${CPACK_PAYROLL_PYTHON} gzip dpkg-query
            apt-cache)
  if(package_file MATCHES "\\.deb$")
    list(APPEND tools dpkg-deb dpkg-shlibdeps)
  endif()
  list(TRANSFORM tools PREPEND "tool=")
  # Each setting is an argument of its own, KEY=VALUE: quoted here, it
  # reaches pack.py as it is, whatever quotes, semicolons or other characters
  # the value holds.
  get_filename_component(name ${package_file} NAME)
  execute_process(
    COMMAND ${CPACK_PAYROLL_PYTHON} -B ${CPACK_PAYROLL_SOURCE_DIR}/packaging/pack.py package
            ${tools} "package=${package_file}" "directory=${CPACK_PACKAGE_DIRECTORY}"
            "staging=${CPACK_TEMPORARY_DIRECTORY}" "build_dir=${CPACK_PAYROLL_BINARY_DIR}"
            "static=${CPACK_PAYROLL_STATIC}"
            "linked_files=${CPACK_PAYROLL_BINARY_DIR}/packaging/linked-files.txt"
            "licences=${CPACK_PAYROLL_SOURCE_DIR}/packaging/source-licences.txt"
            "compiler=${CPACK_PAYROLL_COMPILER}" "linker=${CPACK_PAYROLL_LINKER}"
            "cmake=${CMAKE_COMMAND}" "publisher=${CPACK_PAYROLL_PUBLISHER}"
            "contact=${CPACK_PAYROLL_CONTACT}" "homepage=${CPACK_PAYROLL_HOMEPAGE}"
            "holders=${CPACK_PAYROLL_COPYRIGHT_HOLDERS}" "version=${CPACK_PACKAGE_VERSION}"
            "description=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}"
            # cpack_project.cmake has set SOURCE_DATE_EPOCH, the date of every file.
            "date=$ENV{SOURCE_DATE_EPOCH}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # cpack goes on after a post-build script fails: taking the package away
    # makes it stop, so that no package goes out without its records.
    file(REMOVE ${CPACK_PACKAGE_FILES})
    message(FATAL_ERROR "${name} could not be packed")
  endif()
endforeach()
