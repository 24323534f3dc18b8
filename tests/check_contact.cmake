# Fails unless DOCUMENT gives CONTACT, the packages' address for reports, and
# no other address, and unless the newest entry of CHANGELOG is signed off by
# PUBLISHER <CONTACT>, who releases the packages.
#   cmake -DDOCUMENT=SECURITY.md -DCONTACT=maintainers@payroll.invalid
#         -DCHANGELOG=CHANGELOG "-DPUBLISHER=payroll maintainers"
#         -P check_contact.cmake
foreach(variable DOCUMENT CONTACT CHANGELOG PUBLISHER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_contact.cmake needs -D${variable}=...")
  endif()
endforeach()
file(READ ${DOCUMENT} text)
string(REGEX MATCHALL "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]+" addresses "${text}")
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
file(STRINGS ${CHANGELOG} signoff REGEX "^ -- " LIMIT_COUNT 1)
if(NOT signoff MATCHES "^ -- (.*)  ")
  message(FATAL_ERROR "${CHANGELOG}: its newest entry has no sign-off line")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL "${PUBLISHER} <${CONTACT}>")
  message(FATAL_ERROR "${CHANGELOG}: its newest entry is signed off by ${CMAKE_MATCH_1}; "
                      "the packages give ${PUBLISHER} <${CONTACT}>")
endif()
