# Included by cpack_project.cmake when a standalone program is packed: fails
# on another Debian release than the pin's, and unless the Debian packages
# that the program was linked from, as the build's linked-packages.txt names
# them, are exactly those that packaging/runtime-pin.txt pins for this system. So a machine with another
# runtime than the release embeds cannot make the release's package.
set(pin_file ${CPACK_PAYROLL_SOURCE_DIR}/packaging/runtime-pin.txt)

# Only the release that the pin names can have its versions: on any other, the
# standalone packages cannot be made, and installing versions will not help.
file(STRINGS ${pin_file} pinned_release REGEX "^release\t")
if(NOT pinned_release MATCHES "^release\t([^\t]+)\t([^\t]+)\t([^\t]+)$")
  message(FATAL_ERROR "packaging/runtime-pin.txt has no row: release, ID, VERSION_ID, name")
endif()
set(pinned_id ${CMAKE_MATCH_1})
set(pinned_version ${CMAKE_MATCH_2})
set(pinned_name ${CMAKE_MATCH_3})
set(id "")
set(version_id "")
set(running "a system without /etc/os-release")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID|PRETTY_NAME)=")
  foreach(line IN LISTS os_release)
    string(REGEX MATCH "^([A-Z_]+)=\"?([^\"]*)\"?$" _ "${line}")
    if(CMAKE_MATCH_1 STREQUAL "ID")
      set(id "${CMAKE_MATCH_2}")
    elseif(CMAKE_MATCH_1 STREQUAL "VERSION_ID")
      set(version_id "${CMAKE_MATCH_2}")
    else()
      set(running "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()
if(NOT id STREQUAL pinned_id OR NOT version_id STREQUAL pinned_version)
  message(FATAL_ERROR
    "payroll ${CPACK_PACKAGE_VERSION}'s standalone packages are built on ${pinned_name}, whose "
    "runtime they embed at the versions that packaging/runtime-pin.txt pins; this machine "
    "runs ${running}, which cannot have those versions. The .deb (cmake --workflow --preset "
    "deb) and the tests (cmake --workflow --preset test) work here.")
endif()
file(STRINGS ${pin_file} pinned_rows REGEX "^${CPACK_SYSTEM_NAME}\t")
list(TRANSFORM pinned_rows REPLACE "^[^\t]+\t(.*)$" "\\1")
file(STRINGS ${CPACK_PAYROLL_BINARY_DIR}/packaging/linked-packages.txt linked_rows)

macro(versions_of rows prefix)
  set(${prefix}_names "")
  foreach(row IN LISTS ${rows})
    string(REGEX MATCH "^([^\t]+)\t([^\t]+)" _ "${row}")
    list(APPEND ${prefix}_names ${CMAKE_MATCH_1})
    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" id)
    set(${prefix}_${id} "${CMAKE_MATCH_2}")
  endforeach()
endmacro()
versions_of(pinned_rows pinned)
versions_of(linked_rows linked)

if(NOT pinned_rows STREQUAL linked_rows)
  set(names ${pinned_names} ${linked_names})
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(faults "")
  foreach(name IN LISTS names)
    string(MAKE_C_IDENTIFIER "${name}" id)
    if(NOT DEFINED pinned_${id})
      string(APPEND faults "\n  ${name}: not pinned, linked ${linked_${id}}")
    elseif(NOT DEFINED linked_${id})
      string(APPEND faults "\n  ${name}: pinned ${pinned_${id}}, not linked")
    elseif(NOT pinned_${id} STREQUAL linked_${id})
      string(APPEND faults "\n  ${name}: pinned ${pinned_${id}}, linked ${linked_${id}}")
    endif()
  endforeach()
  if(NOT faults)
    set(faults "\n  the same versions, but another source package or architecture")
  endif()
  message(FATAL_ERROR
    "payroll ${CPACK_PACKAGE_VERSION} for ${CPACK_SYSTEM_NAME} embeds another runtime than "
    "packaging/runtime-pin.txt pins:${faults}\n"
    "To build this release again, install the pinned versions. If Debian has fixed the "
    "runtime, make a new release instead: put the linked versions in "
    "packaging/runtime-pin.txt, raise the version in project() and say what changed in "
    "the runtime in a new entry of packaging/changelog.")
endif()
