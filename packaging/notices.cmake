# Writes the notices of every library that the linker put into the program,
# read from its link map: each archive that gave up a member and each start-up
# object, mapped to the Debian package that holds it, with that package's
# version and copyright file as installed. Fails when a linked file belongs to
# no package, or its package has no copyright file, so that no library goes out
# without its notice.
#   cmake -DMAP=payroll.map -DOUTPUT=NOTICES -DTITLE="payroll 1.0.0 for ..."
#         -DBUILD_DIR=build [-DPRESET=release] [-DCRLF=ON] -P notices.cmake
# PRESET is the workflow preset that builds the program, named in the glibc
# relinking note.
cmake_minimum_required(VERSION 3.25)
foreach(variable MAP OUTPUT TITLE BUILD_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "notices.cmake needs -D${variable}=...")
  endif()
endforeach()
find_program(DPKG_QUERY dpkg-query)
if(NOT DPKG_QUERY)
  message(FATAL_ERROR "the notices of a standalone program are taken from Debian's packages: "
                      "dpkg-query is needed")
endif()

# "/path/libc.a(printf.o)" starts a line for every archive member taken in;
# "LOAD /path/crt1.o" names every object given on the command line.
file(STRINGS ${MAP} lines REGEX "^(/[^ (]+\\.a\\(|LOAD /[^ ]+\\.o$)")
set(files "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^LOAD |\\(.*$" "" file "${line}")
  file(REAL_PATH "${file}" file)
  cmake_path(IS_PREFIX BUILD_DIR "${file}" ours)
  if(NOT ours)
    list(APPEND files "${file}")
  endif()
endforeach()
list(REMOVE_DUPLICATES files)
if(NOT files)
  message(FATAL_ERROR "${MAP} names no library: is it a link map?")
endif()

set(packages "")
foreach(file IN LISTS files)
  execute_process(COMMAND ${DPKG_QUERY} -S ${file} OUTPUT_VARIABLE owner
                  RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
    message(FATAL_ERROR "${file} is linked into the program but belongs to no Debian "
                        "package, so its notice is unknown")
  endif()
  set(package "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  list(APPEND packages ${package})
  string(MAKE_C_IDENTIFIER "${package}" id)
  get_filename_component(name "${file}" NAME)
  list(APPEND files_of_${id} ${name})
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

set(listing "")
set(texts "")
set(seen_copyrights "")
set(glibc OFF)
foreach(package IN LISTS packages)
  string(MAKE_C_IDENTIFIER "${package}" id)
  execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${Version}\t\${source:Package}" ${package}
                  OUTPUT_VARIABLE info RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT info MATCHES "^([^\t]+)\t(.+)$")
    message(FATAL_ERROR "dpkg-query knows no version of ${package}")
  endif()
  set(version "${CMAKE_MATCH_1}")
  set(source "${CMAKE_MATCH_2}")
  if(package MATCHES "^libc6-dev")
    set(glibc ON)
  endif()
  string(REGEX REPLACE ":.*" "" name "${package}")
  set(copyright /usr/share/doc/${name}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${package} is linked into the program but has no ${copyright}")
  endif()
  list(SORT files_of_${id})
  list(JOIN files_of_${id} ", " linked)
  string(APPEND listing "  ${name} ${version} (source package ${source}): ${linked}\n")
  # Packages built from one source share one copyright file.
  file(REAL_PATH ${copyright} real_copyright)
  if(NOT real_copyright IN_LIST seen_copyrights)
    list(APPEND seen_copyrights ${real_copyright})
    file(READ ${real_copyright} text)
    string(APPEND texts "\n\n==== ${source} ${version}: ${copyright}\n\n${text}")
  endif()
endforeach()

set(relinking "")
if(glibc AND PRESET)
  set(relinking "
The GNU C Library is under the GNU Lesser General Public License, version 2.1
or later. To link this program with another C library, or another version of
this one, build it from its source, which is this project and is under the
MIT licence. `cmake --workflow --preset ${PRESET}` links it statically with
the C library that the compiler finds, so a toolchain file or
-DCMAKE_EXE_LINKER_FLAGS chooses another; -DPAYROLL_STATIC=OFF links it
dynamically with the system's.
")
endif()

set(notices "${TITLE}: notices of the libraries linked into it

payroll itself is under the MIT licence (LICENSE). The program also carries
code of the libraries below, linked in from these Debian packages when it was
built; their licences follow, as each package's copyright file gives them.

${listing}${relinking}${texts}")
if(CRLF)
  string(REPLACE "\r\n" "\n" notices "${notices}")
  string(REPLACE "\n" "\r\n" notices "${notices}")
endif()
file(WRITE ${OUTPUT} "${notices}")
list(LENGTH packages count)
message(STATUS "${OUTPUT}: notices of ${count} packages")
