# Run by cpack after it has made a package: writes two records beside it, and
# puts the package, its records and its .sha256 in the package directory once
# all of them are complete (publish.cmake).
# PACKAGE.cdx.json (sbom.py) is its CycloneDX 1.6 SBOM, which names payroll with
# the hashes of the program file inside the package, the Debian packages that
# the program was linked from (the link map says which) or, for a .deb,
# depends on, the tools that built it, and who publishes it.
# PACKAGE.buildinfo (buildinfo.py) says, in Debian's format, which Debian
# packages built it, for a rebuilder.
cmake_minimum_required(VERSION 3.25)

include(${CPACK_PAYROLL_SOURCE_DIR}/packaging/publish.cmake)

# cpack goes on after a post-build script fails: taking the package away makes
# it stop, so that no package goes out without its records.
macro(fail)
  file(REMOVE ${CPACK_PACKAGE_FILES})
  message(FATAL_ERROR ${ARGN})
endmacro()

# dpkg-deb and dpkg-query are read in their own English, whatever the
# builder's message language.
set(ENV{LC_ALL} C)

if(NOT CPACK_PAYROLL_PYTHON)
  fail("a package's SBOM and buildinfo are written by packaging/sbom.py and "
       "packaging/buildinfo.py: Python 3 is needed")
endif()
find_program(DPKG_QUERY dpkg-query)
if(NOT DPKG_QUERY)
  fail("a package's SBOM names the Debian packages that the program was linked "
       "from: dpkg-query is needed")
endif()

# A JSON string of TEXT.
function(json_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  # The program as it went into the package: cpack strips it on the way.
  file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(FILTER programs INCLUDE REGEX "/bin/payroll(\\.exe)?$")
  list(LENGTH programs count)
  if(NOT count EQUAL 1)
    fail("package_records.cmake: expected one program in ${CPACK_TEMPORARY_DIRECTORY}, "
         "found ${count}")
  endif()

  # A standalone build named its libraries when it wrote their notices; the
  # others are named now, from the same link map.
  set(packaging ${CPACK_PAYROLL_BINARY_DIR}/packaging)
  if(NOT CPACK_PAYROLL_STATIC)
    execute_process(COMMAND ${CMAKE_COMMAND} -DMAP=${packaging}/payroll.map
                            -DBUILD_DIR=${CPACK_PAYROLL_BINARY_DIR}
                            -DPACKAGES=${packaging}/linked-packages.txt
                            -DFILES=${packaging}/linked-files.txt
                            -P ${CPACK_PAYROLL_SOURCE_DIR}/packaging/notices.cmake
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      fail("the libraries linked into the program could not be named")
    endif()
  endif()

  # The package is still in cpack's work folder, and so are its records until
  # they are complete.
  get_filename_component(name ${package_file} NAME)
  # A packing that fails from here on leaves no package of this name.
  file(REMOVE ${CPACK_PACKAGE_DIRECTORY}/${name}.sha256 ${CPACK_PACKAGE_DIRECTORY}/${name})
  set(staging ${CPACK_TEMPORARY_DIRECTORY}/../${name}.records)
  file(REMOVE_RECURSE ${staging})
  file(MAKE_DIRECTORY ${staging})
  # What the buildinfo names: the tools, and everything that they depend on.
  set(tools ${CPACK_PAYROLL_COMPILER} ${CPACK_PAYROLL_LINKER} ${CPACK_PAYROLL_RC_COMPILER}
            ${CMAKE_COMMAND} ${CPACK_PAYROLL_MAKE} ${CPACK_PAYROLL_PYTHON} gzip dpkg-query
            apt-cache)
  if(package_file MATCHES "\\.deb$")
    list(APPEND tools dpkg-deb dpkg-shlibdeps)
  endif()
  set(settings "{")
  foreach(pair IN ITEMS
          "output=${staging}/${name}.cdx.json" "package=${package_file}"
          "program=${programs}" "linked_packages=${packaging}/linked-packages.txt"
          "linked_files=${packaging}/linked-files.txt"
          "licences=${CPACK_PAYROLL_SOURCE_DIR}/packaging/source-licences.txt"
          "compiler=${CPACK_PAYROLL_COMPILER}" "linker=${CPACK_PAYROLL_LINKER}"
          "cmake=${CMAKE_COMMAND}" "publisher=${CPACK_PAYROLL_PUBLISHER}"
          "contact=${CPACK_PAYROLL_CONTACT}" "homepage=${CPACK_PAYROLL_HOMEPAGE}"
          "holders=${CPACK_PAYROLL_COPYRIGHT_HOLDERS}" "version=${CPACK_PACKAGE_VERSION}"
          "description=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}"
          # cpack_project.cmake has set SOURCE_DATE_EPOCH, the date of every file.
          "date=$ENV{SOURCE_DATE_EPOCH}"
          "buildinfo=${staging}/${name}.buildinfo"
          "files=${package_file};${staging}/${name}.cdx.json"
          "tools=${tools}")
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} key)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${pair}" ${at} -1 value)
    json_string(value "${value}")
    if(NOT settings STREQUAL "{")
      string(APPEND settings ", ")
    endif()
    string(APPEND settings "\"${key}\": ${value}")
  endforeach()
  set(settings_file ${staging}/settings.json)
  file(WRITE ${settings_file} "${settings}}\n")
  execute_process(COMMAND ${CPACK_PAYROLL_PYTHON} -B ${CPACK_PAYROLL_SOURCE_DIR}/packaging/sbom.py
                          ${settings_file}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("the SBOM of ${name} could not be written")
  endif()
  execute_process(COMMAND ${CPACK_PAYROLL_PYTHON} -B
                          ${CPACK_PAYROLL_SOURCE_DIR}/packaging/buildinfo.py ${settings_file}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("the buildinfo of ${name} could not be written")
  endif()
  payroll_publish(${CPACK_PACKAGE_DIRECTORY} ${package_file} ${staging}/${name}.cdx.json
                  ${staging}/${name}.buildinfo)
  file(REMOVE_RECURSE ${staging})
  message(STATUS "SBOM: ${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json")
endforeach()
