# Names the Debian packages that the linker took code from, read from the
# program's link map: each archive that gave up a member and each start-up
# object, mapped to the package that holds it. Fails when a linked file belongs
# to no package, or its package has no copyright file, so that no library goes
# out without its notice.
#   cmake -DMAP=payroll.map -DBUILD_DIR=build -DPACKAGES=linked-packages.txt
#         [-DFILES=linked-files.txt]
#         [-DOUTPUT=NOTICES -DTITLE="payroll 1.0.0 for ..." -DVERSION=1.0.0
#          -DLICENCE=LICENSE [-DPRESET=release] [-DCRLF=ON]] -P notices.cmake
# PACKAGES gets one line a package: name, version, source package, source
# version and architecture, separated by tabs; FILES one line a file linked
# in: its package and its path. OUTPUT gets the notices: the
# packages, the commands that fetch their sources, their copyright files and
# every licence those refer to, in full. LICENCE is the name of payroll's own
# licence file beside them, PRESET the workflow preset that builds the program.
cmake_minimum_required(VERSION 3.25)
foreach(variable MAP BUILD_DIR PACKAGES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "notices.cmake needs -D${variable}=...")
  endif()
endforeach()
# The output parsed here is the tool's own English, whatever the builder's
# message language.
set(ENV{LC_ALL} C)
find_program(DPKG_QUERY dpkg-query)
if(NOT DPKG_QUERY)
  message(FATAL_ERROR "the libraries linked into the program are named by Debian's packages: "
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
set(file_rows "")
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
  string(REGEX REPLACE ":.*" "" name_only "${package}")
  list(APPEND file_rows "${name_only}\t${file}")
endforeach()
if(DEFINED FILES)
  list(SORT file_rows)
  list(JOIN file_rows "\n" file_rows)
  file(WRITE ${FILES} "${file_rows}\n")
endif()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

set(table "")
set(listing "")
set(sources "")
set(texts "")
set(seen_copyrights "")
set(glibc OFF)
foreach(package IN LISTS packages)
  string(MAKE_C_IDENTIFIER "${package}" id)
  execute_process(
    COMMAND ${DPKG_QUERY} -W
            "-f=\${Version}\t\${source:Package}\t\${source:Version}\t\${Architecture}\t\${Built-Using}"
            ${package}
    OUTPUT_VARIABLE info RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT info MATCHES "^([^\t]+)\t([^\t]+)\t([^\t]+)\t([^\t]+)\t([^\t]*)$")
    message(FATAL_ERROR "dpkg-query knows no version of ${package}")
  endif()
  set(version "${CMAKE_MATCH_1}")
  set(source "${CMAKE_MATCH_2}")
  set(source_version "${CMAKE_MATCH_3}")
  set(architecture "${CMAKE_MATCH_4}")
  # A package built from the source of another (MinGW-w64's GCC from gcc-12's)
  # says so in Built-Using: the code that was linked is in that other source.
  string(REGEX MATCHALL "[^ ,]+ \\(= [^)]+\\)" built_using "${CMAKE_MATCH_5}")
  list(TRANSFORM built_using REPLACE "^([^ ]+) \\(= ([^)]+)\\)$" "\\1=\\2")
  if(NOT built_using)
    set(built_using "${source}=${source_version}")
  endif()
  if(package MATCHES "^libc6-dev")
    set(glibc ON)
  endif()
  string(REGEX REPLACE ":.*" "" name "${package}")
  string(APPEND table "${name}\t${version}\t${source}\t${source_version}\t${architecture}\n")
  set(copyright /usr/share/doc/${name}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${package} is linked into the program but has no ${copyright}")
  endif()
  list(SORT files_of_${id})
  list(JOIN files_of_${id} ", " linked)
  string(APPEND listing "  ${name} ${version} (source package ${source}): ${linked}\n")
  foreach(code_source IN LISTS built_using)
    set(fetch "  apt-get source ${code_source}\n")
    string(FIND "${sources}" "${fetch}" known)
    if(known EQUAL -1)
      string(APPEND sources "${fetch}")
    endif()
  endforeach()
  # Packages built from one source share one copyright file.
  file(REAL_PATH ${copyright} real_copyright)
  if(NOT real_copyright IN_LIST seen_copyrights)
    list(APPEND seen_copyrights ${real_copyright})
    file(READ ${real_copyright} text)
    string(APPEND texts "\n\n==== ${source} ${version}: ${copyright}\n\n${text}")
  endif()
endforeach()
file(WRITE ${PACKAGES} "${table}")
list(LENGTH packages count)
message(STATUS "${PACKAGES}: ${count} packages")
if(NOT DEFINED OUTPUT)
  return()
endif()

# The copyright files point at licences that Debian keeps in one place, which
# neither the package nor another system has: each goes in, in full, once.
string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9+_-]+(\\.[0-9]+)*" referred "${texts}")
list(REMOVE_DUPLICATES referred)
list(SORT referred)
set(licence_files "")
foreach(path IN LISTS referred)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "a copyright file refers to ${path}, which is not on this machine")
  endif()
  file(REAL_PATH ${path} real)
  string(MAKE_C_IDENTIFIER "${real}" id)
  list(APPEND licence_files ${real})
  list(APPEND names_of_${id} ${path})
endforeach()
list(REMOVE_DUPLICATES licence_files)
set(licences "")
foreach(real IN LISTS licence_files)
  string(MAKE_C_IDENTIFIER "${real}" id)
  list(JOIN names_of_${id} " and " names)
  file(READ ${real} text)
  string(APPEND licences "\n\n==== ${names}\n\n${text}")
endforeach()

set(relinking "")
if(glibc)
  if(PRESET)
    set(build "`cmake --workflow --preset ${PRESET}`")
  else()
    set(build "a build with -DPAYROLL_STATIC=ON")
  endif()
  set(relinking "
The GNU C Library is under the GNU Lesser General Public License, version 2.1
or later. To link this program with another C library, or another version of
this one, build it from its source: payroll-${VERSION}.tar.gz, released beside
this package, under the MIT licence. In it,
${build} links the program statically with the C library that the
compiler finds, so a toolchain file or -DCMAKE_EXE_LINKER_FLAGS chooses
another; -DPAYROLL_STATIC=OFF links it dynamically with the system's.
")
endif()

set(notices "${TITLE}: notices of the libraries linked into it

payroll itself is under the MIT licence (${LICENCE}). The program also carries
code of the libraries below, linked in from these Debian packages when it was
built; their licences follow, as each package's copyright file gives them, and
then every licence that those files refer to.

${listing}
The source of the code that was linked, as Debian released it, is fetched
with

${sources}
apt-get source needs the deb-src lines of the Debian release in APT's sources
(/etc/apt/sources.list or /etc/apt/sources.list.d/), followed by apt-get
update.
${relinking}${texts}${licences}")
if(CRLF)
  string(REPLACE "\r\n" "\n" notices "${notices}")
  string(REPLACE "\n" "\r\n" notices "${notices}")
endif()
file(WRITE ${OUTPUT} "${notices}")
message(STATUS "${OUTPUT}: notices of ${count} packages")
