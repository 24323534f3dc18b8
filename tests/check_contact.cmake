# Fails unless DOCUMENT gives CONTACT, the packages' address for reports, and
# no other address (or, for an address that receives no mail, none, saying
# so), and unless the newest entry of CHANGELOG is signed off by
# PUBLISHER <CONTACT>, who releases the packages, whom the Debian packaging in
# DEBIAN names as its Maintainer and its copyright file's Upstream-Contact,
# with HOLDERS, LICENSE's, as the copyright's.
#   cmake -DDOCUMENT=SECURITY.md -DCONTACT=maintainers@payroll.invalid
#         -DCHANGELOG=CHANGELOG "-DPUBLISHER=payroll maintainers"
#         -DDEBIAN=packaging/debian "-DHOLDERS=2026 the payroll authors"
#         -P check_contact.cmake
foreach(variable DOCUMENT CONTACT CHANGELOG PUBLISHER DEBIAN HOLDERS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_contact.cmake needs -D${variable}=...")
  endif()
endforeach()
file(READ ${DOCUMENT} text)
string(REGEX MATCHALL "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]+" addresses "${text}")
# An address under a name reserved never to exist receives no mail: then the
# document gives no address at all, and says that there is none.
if(CONTACT MATCHES "\\.(invalid|example|test|localhost)$")
  if(addresses)
    message(FATAL_ERROR "${DOCUMENT} gives ${addresses}; the packages' contact, ${CONTACT}, "
                        "receives no mail, and the document must say so instead")
  endif()
  string(FIND "${text}" "This source names no address" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${DOCUMENT} does not say \"This source names no address\"")
  endif()
  message(STATUS "${DOCUMENT} says that ${CONTACT} receives no mail")
else()
  if(NOT addresses)
    message(FATAL_ERROR "${DOCUMENT} gives no address; the packages give ${CONTACT}")
  endif()
  list(REMOVE_DUPLICATES addresses)
  list(REMOVE_ITEM addresses ${CONTACT})
  if(addresses)
    message(FATAL_ERROR "${DOCUMENT} gives ${addresses}; the packages give ${CONTACT}")
  endif()
  string(FIND "${text}" "${CONTACT}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${DOCUMENT} does not give ${CONTACT}, the packages' address")
  endif()
  message(STATUS "${DOCUMENT} gives ${CONTACT}")
endif()
file(STRINGS ${CHANGELOG} signoff REGEX "^ -- " LIMIT_COUNT 1)
if(NOT signoff MATCHES "^ -- (.*)  ")
  message(FATAL_ERROR "${CHANGELOG}: its newest entry has no sign-off line")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL "${PUBLISHER} <${CONTACT}>")
  message(FATAL_ERROR "${CHANGELOG}: its newest entry is signed off by ${CMAKE_MATCH_1}; "
                      "the packages give ${PUBLISHER} <${CONTACT}>")
endif()
foreach(expected IN ITEMS "control:Maintainer: ${PUBLISHER} <${CONTACT}>"
                         "copyright:Upstream-Contact: ${PUBLISHER} <${CONTACT}>"
                         "copyright:Copyright: ${HOLDERS}")
  string(REGEX MATCH "^([^:]+):([^:]+): (.*)$" expected "${expected}")
  set(file ${DEBIAN}/${CMAKE_MATCH_1})
  file(STRINGS ${file} found REGEX "^${CMAKE_MATCH_2}: " LIMIT_COUNT 1)
  if(NOT found STREQUAL "${CMAKE_MATCH_2}: ${CMAKE_MATCH_3}")
    message(FATAL_ERROR "${file} gives \"${found}\"; the packages give ${CMAKE_MATCH_3}")
  endif()
endforeach()
