# Run by cpack after it has made a package: writes PACKAGE.cdx.json beside it,
# a CycloneDX 1.6 SBOM that names payroll with the hashes of the program file
# inside the package, and every Debian package that the program was linked
# from (the link map says which) or, for a .deb, depends on. It holds nothing
# that differs between two builds of the same source: its time is the release
# date and its serial number is made from its content.
cmake_minimum_required(VERSION 3.25)

# cpack goes on after a post-build script fails: taking the package away makes
# it stop, so that no package goes out without its SBOM.
macro(fail)
  file(REMOVE ${CPACK_PACKAGE_FILES})
  message(FATAL_ERROR ${ARGN})
endmacro()

# dpkg-deb and dpkg-query are read in their own English, whatever the
# builder's message language.
set(ENV{LC_ALL} C)

file(STRINGS ${CPACK_PAYROLL_SOURCE_DIR}/packaging/source-licences.txt table REGEX "^[^#]")
foreach(row IN LISTS table)
  string(REGEX MATCH "^([^\t]+)\t(.+)$" row "${row}")
  string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" id)
  set(licence_of_${id} "${CMAKE_MATCH_2}")
endforeach()

find_program(DPKG_QUERY dpkg-query)
if(NOT DPKG_QUERY)
  fail("a package's SBOM names the Debian packages that the program was linked "
       "from: dpkg-query is needed")
endif()

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  # The program as it went into the package: cpack strips it on the way.
  file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(FILTER programs INCLUDE REGEX "/bin/payroll(\\.exe)?$")
  list(LENGTH programs count)
  if(NOT count EQUAL 1)
    fail("sbom.cmake: expected one program in ${CPACK_TEMPORARY_DIRECTORY}, "
         "found ${count}")
  endif()
  file(SHA256 ${programs} sha256)
  file(SHA512 ${programs} sha512)

  # A standalone build named its libraries when it wrote their notices; the
  # others are named now, from the same link map.
  set(linked ${CPACK_PAYROLL_BINARY_DIR}/packaging/linked-packages.txt)
  if(NOT CPACK_PAYROLL_STATIC)
    execute_process(COMMAND ${CMAKE_COMMAND} -DMAP=${CPACK_PAYROLL_BINARY_DIR}/packaging/payroll.map
                            -DBUILD_DIR=${CPACK_PAYROLL_BINARY_DIR} -DPACKAGES=${linked}
                            -P ${CPACK_PAYROLL_SOURCE_DIR}/packaging/notices.cmake
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      fail("the libraries linked into the program could not be named")
    endif()
  endif()
  # name, version, source package, source version, architecture, and how the
  # program takes it
  file(STRINGS ${linked} rows)
  list(TRANSFORM rows APPEND "\tlinked into the program")

  if(package_file MATCHES "\\.deb$")
    execute_process(COMMAND dpkg-deb --field ${package_file} Depends
                    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result)
    execute_process(COMMAND dpkg-deb --field ${package_file} Architecture
                    OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result2)
    if(NOT result EQUAL 0 OR NOT result2 EQUAL 0 OR NOT depends)
      fail("dpkg-deb could not read the Depends of ${package_file}")
    endif()
    string(REGEX REPLACE " *\\([^)]*\\)" "" depends "${depends}")
    string(REPLACE ", " ";" depends "${depends}")
    foreach(name IN LISTS depends)
      execute_process(
        COMMAND ${DPKG_QUERY} -W
                "-f=\${Package}\t\${Version}\t\${source:Package}\t\${source:Version}\t\${Architecture}"
                ${name}:${architecture}
        OUTPUT_VARIABLE row RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        fail("the .deb depends on ${name}, which is not installed for "
             "${architecture}")
      endif()
      list(APPEND rows "${row}\ta shared library that the package depends on")
    endforeach()
  endif()

  set(components "")
  set(refs "")
  foreach(row IN LISTS rows)
    string(REPLACE "\t" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 version)
    list(GET fields 2 source)
    list(GET fields 3 source_version)
    list(GET fields 4 architecture)
    list(GET fields 5 description)
    string(MAKE_C_IDENTIFIER "${source}" id)
    if(NOT DEFINED licence_of_${id})
      fail("packaging/source-licences.txt gives no licence for the source "
           "package ${source} (of ${name})")
    endif()
    # Scanners match Debian's security data by source package: the purl names
    # it, and its version where that is not the binary package's.
    set(upstream "${source}")
    if(NOT source_version STREQUAL version)
      string(APPEND upstream "@${source_version}")
    endif()
    foreach(part version upstream)
      string(REPLACE "@" "%40" purl_${part} "${${part}}")
      string(REPLACE "+" "%2B" purl_${part} "${purl_${part}}")
      string(REPLACE ":" "%3A" purl_${part} "${purl_${part}}")
    endforeach()
    set(purl "pkg:deb/debian/${name}@${purl_version}?arch=${architecture}&distro=debian-12&upstream=${purl_upstream}")
    if(refs)
      string(APPEND components ",")
      string(APPEND refs ",")
    endif()
    string(APPEND components "
    {
      \"type\": \"library\",
      \"bom-ref\": \"${purl}\",
      \"supplier\": { \"name\": \"Debian\" },
      \"name\": \"${name}\",
      \"version\": \"${version}\",
      \"description\": \"${description}, from the source package ${source}\",
      \"licenses\": [{ \"expression\": \"${licence_of_${id}}\" }],
      \"purl\": \"${purl}\"
    }")
    string(APPEND refs "\n        \"${purl}\"")
  endforeach()

  # cpack_project.cmake has set SOURCE_DATE_EPOCH, the date of every file.
  string(TIMESTAMP timestamp "%Y-%m-%dT%H:%M:%SZ" UTC)
  set(self "payroll@${CPACK_PACKAGE_VERSION}")
  set(body "  \"version\": 1,
  \"metadata\": {
    \"timestamp\": \"${timestamp}\",
    \"component\": {
      \"type\": \"application\",
      \"bom-ref\": \"${self}\",
      \"name\": \"payroll\",
      \"version\": \"${CPACK_PACKAGE_VERSION}\",
      \"description\": \"${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\",
      \"licenses\": [{ \"license\": { \"id\": \"MIT\" } }],
      \"hashes\": [
        { \"alg\": \"SHA-256\", \"content\": \"${sha256}\" },
        { \"alg\": \"SHA-512\", \"content\": \"${sha512}\" }
      ]
    }
  },
  \"components\": [${components}
  ],
  \"dependencies\": [
    {
      \"ref\": \"${self}\",
      \"dependsOn\": [${refs}
      ]
    }
  ]
}
")
  string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${body}" TYPE SHA1)
  # The package is still in cpack's work folder: the SBOM goes where it will be.
  get_filename_component(name ${package_file} NAME)
  set(sbom ${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json)
  file(WRITE ${sbom} "{
  \"bomFormat\": \"CycloneDX\",
  \"specVersion\": \"1.6\",
  \"serialNumber\": \"urn:uuid:${serial}\",
${body}")
  message(STATUS "SBOM: ${sbom}")
endforeach()
