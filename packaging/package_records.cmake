# Run by cpack after it has made a package, still in cpack's work folder:
# pack.py puts its members in order and gives them to root, writes its SBOM
# (PACKAGE.cdx.json, CycloneDX 1.6) and its buildinfo (PACKAGE.buildinfo, in
# Debian's format), and puts them with the package and its .sha256 in the
# package directory once all of them are complete.
cmake_minimum_required(VERSION 3.25)

# A JSON string of TEXT.
function(json_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  # What the buildinfo names: the tools, and everything that they depend on.
  set(tools ${CPACK_PAYROLL_COMPILER} ${CPACK_PAYROLL_LINKER} ${CPACK_PAYROLL_RC_COMPILER}
            ${CMAKE_COMMAND} ${CPACK_PAYROLL_MAKE} ${CPACK_PAYROLL_PYTHON} gzip dpkg-query
            apt-cache)
  if(package_file MATCHES "\\.deb$")
    list(APPEND tools dpkg-deb dpkg-shlibdeps)
  endif()
  list(TRANSFORM tools PREPEND "\"")
  list(TRANSFORM tools APPEND "\"")
  list(JOIN tools ", " tools)
  set(settings "{\"tools\": [${tools}]")
  foreach(pair IN ITEMS
          "package=${package_file}" "directory=${CPACK_PACKAGE_DIRECTORY}"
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
          "date=$ENV{SOURCE_DATE_EPOCH}")
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} key)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${pair}" ${at} -1 value)
    json_string(value "${value}")
    string(APPEND settings ", \"${key}\": ${value}")
  endforeach()
  get_filename_component(name ${package_file} NAME)
  set(settings_file ${CPACK_TEMPORARY_DIRECTORY}/../${name}.settings.json)
  file(WRITE ${settings_file} "${settings}}\n")
  execute_process(COMMAND ${CPACK_PAYROLL_PYTHON} -B
                          ${CPACK_PAYROLL_SOURCE_DIR}/packaging/pack.py package ${settings_file}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # cpack goes on after a post-build script fails: taking the package away
    # makes it stop, so that no package goes out without its records.
    file(REMOVE ${CPACK_PACKAGE_FILES})
    message(FATAL_ERROR "${name} could not be packed")
  endif()
endforeach()
