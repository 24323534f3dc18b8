# Writes DIR/payroll-VERSION.tar.gz, the source release: exactly the files that
# git tracks in the commit checked out, under payroll-VERSION/, dated by the
# commit, with 0644 for files and 0755 for directories and for what git keeps
# executable, whatever the umask. Beside it goes its .sha256 file. Two builds of
# one commit give the same bytes. It refuses a SOURCE_DIR that is not the top
# of a git checkout, and a checkout whose tracked files have changes that are
# not committed. With PYTHON, buildinfo.py writes its buildinfo too, with DATE
# as its SOURCE_DATE_EPOCH. The files appear in DIR only once all are made.
#   cmake -DSOURCE_DIR=. -DDIR=build/packages -DVERSION=1.0.0 [-DDATE=... -DPYTHON=python3]
#         -P source_tarball.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR DIR VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "source_tarball.cmake needs -D${variable}=...")
  endif()
endforeach()
# The output parsed here is the tool's own English, whatever the builder's
# message language.
set(ENV{LC_ALL} C)
find_program(GIT git)
find_program(GZIP gzip)
if(NOT GIT OR NOT GZIP)
  message(FATAL_ERROR "the source tarball is made with git and gzip")
endif()
# git looks for a checkout in every folder above SOURCE_DIR: the tarball is made
# only from the checkout whose top SOURCE_DIR is, never from one that holds it.
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE result ERROR_QUIET)
file(REAL_PATH ${SOURCE_DIR} source_dir)
if(result EQUAL 0)
  file(REAL_PATH ${top} top)
endif()
if(NOT result EQUAL 0 OR NOT top STREQUAL source_dir)
  if(result EQUAL 0)
    set(found "it is inside the git checkout ${top}")
  else()
    set(found "it is in no git checkout")
  endif()
  message(FATAL_ERROR "the source tarball is made from a git checkout whose top is the "
                      "source folder, ${source_dir}: ${found}")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --verify HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the source tarball is made from a git commit: ${SOURCE_DIR} has none")
endif()

# The tarball holds the commit: changes to tracked files that are not in it
# would be missing from it, though the binaries built beside it have them.
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changed OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
if(changed)
  string(REPLACE "\n" ";" lines "${changed}")
  set(paths "")
  foreach(line IN LISTS lines)
    string(SUBSTRING "${line}" 3 -1 path)
    string(APPEND paths "\n  ${path}")
  endforeach()
  message(FATAL_ERROR "the source tarball is made from the commit checked out, but these "
                      "tracked files have changes that are not committed:${paths}\n"
                      "Commit them, or stash them, first.")
endif()

set(name payroll-${VERSION})
# Made in a folder of its own, then put in place with its records.
set(staging ${DIR}/.${name}.tar.gz.staging)
file(REMOVE ${DIR}/${name}.tar.gz.sha256 ${DIR}/${name}.tar.gz)
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${staging})
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} -c tar.umask=0022 archive --format=tar
                        --prefix=${name}/ ${commit}
                COMMAND ${GZIP} -9n
                OUTPUT_FILE ${staging}/${name}.tar.gz COMMAND_ERROR_IS_FATAL ANY)

# Beside it, as beside every package, the Debian packages that made it.
set(records "")
if(PYTHON)
  set(settings_file ${staging}/buildinfo.json)
  file(WRITE ${settings_file} "{\"version\": \"${VERSION}\", \"date\": \"${DATE}\", \"buildinfo\": \"${staging}/${name}.tar.gz.buildinfo\", \"files\": \"${staging}/${name}.tar.gz\", \"tools\": \"${GIT};${GZIP};${CMAKE_COMMAND}\"}\n")
  execute_process(COMMAND ${PYTHON} -B ${CMAKE_CURRENT_LIST_DIR}/buildinfo.py ${settings_file}
                  COMMAND_ERROR_IS_FATAL ANY)
  set(records ${staging}/${name}.tar.gz.buildinfo)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/publish.cmake)
payroll_publish(${DIR} ${staging}/${name}.tar.gz ${records})
file(REMOVE_RECURSE ${staging})
message(STATUS "${DIR}/${name}.tar.gz: the source of commit ${commit}")
